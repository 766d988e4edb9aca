#pragma once
// The triggers whose data is a single value or none: timer, clear screen,
// server message, network detection, focus table, scan, and the trigger
// that keeps a line of a type this model does not know.

#include <string>

#include "appfile/triggers/Trigger.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

enum TTimeTriggerType : uint8_t { tttInterval, tttEveryDay };

class TTriggerTimer : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerTimer, TQuillonTrigger)
  QUILLON_LINE(TTriggerTimer)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;

  std::string GotoAction;
  TTimeTriggerType TimeTriggerType = tttInterval;
  int32_t Interval = 300;
  rtl::TDateTime EveryDayAt = 0;  // time of day, a fraction of a day
};

class TTriggerClearScreen : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerClearScreen, TQuillonTrigger)
  QUILLON_LINE(TTriggerClearScreen)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  bool AlsoSearch = false;
};

class TTriggerServerMessage : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerServerMessage, TQuillonTrigger)
  QUILLON_LINE(TTriggerServerMessage)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  std::string ActionValue;
};

class TTriggerNetworkDetection : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerNetworkDetection, TQuillonTrigger)
  QUILLON_LINE(TTriggerNetworkDetection)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  std::string GotoAction;
};

class TTriggerFocusTable : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerFocusTable, TQuillonTrigger)
  QUILLON_LINE(TTriggerFocusTable)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  std::string Table;  // the table action to focus
};

class TTriggerScan : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerScan, TQuillonTrigger)
  QUILLON_LINE(TTriggerScan)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  std::string GotoAction;
};

// Keeps a whole line whose type word was not recognised and writes it back
// unchanged (a line break put into Text is written as one blank).
class TTriggerUnknown : public TQuillonTrigger {
  STENDAR_CLASS(TTriggerUnknown, TQuillonTrigger)
  QUILLON_LINE(TTriggerUnknown)

 public:
  using TQuillonTrigger::TQuillonTrigger;
  std::string Write() const override;
  std::string Text;
};

}  // namespace appfile
