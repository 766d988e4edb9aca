#pragma once
// The triggers whose data goes beyond one value: key press (a list of keys,
// each leading to an action), synchronization (a list of tables) and the
// three RFID triggers (device settings, each fixed or taken from an action).
//
// Ownership: the key-press and synchronization triggers own their Items.

#include <cstdint>
#include <string>

#include "appfile/Collections.h"
#include "appfile/triggers/Trigger.h"

namespace appfile {

enum TRFIDReaderMode : uint8_t { rmRFID, rmBarcode };
enum TRfidBeeper : uint8_t { beepOff, beepLow, beepMedium, beepHigh };

class TTriggerKeyPress : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerKeyPress, TQuillonTrigger)
  QUILLON_LINE(TTriggerKeyPress)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  // The line ends with the key list, without a "|" after it.
  std::string Write() const override;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;

  // Copies Value into the trigger's own Items.
  void SetItems(const TKeyItems& Value) { Items.Assign(&Value); }

  TKeyItems Items;
  bool AutoDeactivate = false;
};

class TTriggerSynchronization : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerSynchronization, TQuillonTrigger)
  QUILLON_LINE(TTriggerSynchronization)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  // The line ends with the "$0157" item, without a "|" after it.
  std::string Write() const override;

  void SetItems(const TSyncItems& Value) { Items.Assign(&Value); }

  TSyncItems Items;
  std::string Server;
  bool SyncImages = false;
};

// What the three RFID triggers share.
class TRFIDTrigger : public TQuillonTrigger {
 public:
  using TQuillonTrigger::TQuillonTrigger;

  int32_t PowerStatic = 270;
  bool UsePowerAction = false;
  std::string PowerAction;
  TRfidBeeper BeeperStatic = beepMedium;
  bool UseBeeperAction = false;
  std::string BeeperAction;
  std::string OnError;
};

class TTriggerRFIDReader : public TRFIDTrigger {
  STENDAR_CLASS(TTriggerRFIDReader, TQuillonTrigger)
  QUILLON_LINE(TTriggerRFIDReader)

 public:
  using TRFIDTrigger::TRFIDTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;

  std::string Table;
  std::string OnRead;
  TRFIDReaderMode Mode = rmRFID;
  bool ReadImmediately = false;
  bool SingleRead = false;
  std::string SessionStatic;
  bool UseSessionAction = false;
  std::string SessionAction;
};

class TTriggerRFIDWriter : public TRFIDTrigger {
  STENDAR_CLASS(TTriggerRFIDWriter, TQuillonTrigger)
  QUILLON_LINE(TTriggerRFIDWriter)

 public:
  using TRFIDTrigger::TRFIDTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;

  std::string OldEpc, NewEpc, OnWrite;
  bool WriteImmediately = false;
};

class TTriggerRFIDLocator : public TRFIDTrigger {
  STENDAR_CLASS(TTriggerRFIDLocator, TQuillonTrigger)
  QUILLON_LINE(TTriggerRFIDLocator)

 public:
  using TRFIDTrigger::TRFIDTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;

  std::string Epc, SendResultTo;
};

}  // namespace appfile
