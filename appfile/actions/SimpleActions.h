#pragma once
// Six small actions with short lines: hold (waits; no properties), time
// (the date and time in a format), sound (a signal or spoken value), print
// (a label of the app filled with action values), sub (switches triggers on
// and off) and image (a photo, a signature or a file).
//
// The print and sub actions own their collection for their whole life;
// assigning it copies. An action belongs to its document's thread.

#include <cstdint>
#include <string>

#include "appfile/Collections.h"
#include "appfile/QuillonAction.h"

namespace appfile {

class TActionHold : public TQuillonAction {
  STENDAR_CLASS(TActionHold, TQuillonAction)
  QUILLON_LINE(TActionHold)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 7; }
  bool Next() const override { return false; }
};

class TActionTime : public TQuillonAction {
  STENDAR_CLASS(TActionTime, TQuillonAction)
  QUILLON_LINE(TActionTime)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 12; }
  void GetValues(TStrings& items) const override { items.push_back(ActionName()); }

  std::string Format;
  bool Utc = false;
};

enum TSoundType : uint8_t { stOk, stDone, stError, stWarning, stTextToSpeech };

class TActionSound : public TQuillonAction {
  STENDAR_CLASS(TActionSound, TQuillonAction)
  QUILLON_LINE(TActionSound)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 6; }

  TSoundType SoundType = stOk;
  std::string ActionValue;
};

class TActionPrint : public TQuillonAction {
  STENDAR_CLASS(TActionPrint, TQuillonAction)
  QUILLON_LINE(TActionPrint)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 15; }
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;

  void SetTags(const TPrintTags& v) { Tags.Assign(&v); }
  // The first label of the action's document whose FileName is LabelName;
  // nullptr when none (or when the action is in no document).
  const TPrintLabel* FindLabel() const;
  // "$0004": Enabled, TagName, ActionValue and the column letters of every
  // tag, joined by ";".
  std::string TagList() const;

  std::string LabelName;
  TPrintTags Tags;
};

class TActionSub : public TQuillonAction {
  STENDAR_CLASS(TActionSub, TQuillonAction)
  QUILLON_LINE(TActionSub)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 14; }

  void SetTriggers(const TTriggerProps& v) { Triggers.Assign(&v); }
  // "$0001": Name, Activate, Deactivate and "0" of every item, joined by ";".
  std::string TriggerList() const;

  TTriggerProps Triggers;
};

class TActionImage : public TQuillonAction {
  STENDAR_CLASS(TActionImage, TQuillonAction)
  QUILLON_LINE(TActionImage)

 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 16; }
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;

  std::string FileNameTo;
  std::string Extension;
  std::string ActionValue;
  bool UseActionValue = false;
  bool Signature = false;
  std::string StaticValue;
  bool Photo = false;
  bool Input = false;
  std::string InputAction;
  bool SelectFile = false;
  int32_t Width = 0;
};

}  // namespace appfile
