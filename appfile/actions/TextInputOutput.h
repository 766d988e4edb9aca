#pragma once
// The text (a fixed label), input (a box that takes a typed, scanned or
// picked value, with its checks and the actions that follow a change or a
// mismatch) and output (a box that shows another action's value) actions.

#include <string>

#include "appfile/actions/VisibleAction.h"

namespace appfile {

class TActionText : public TQuillonTextAction {
  STENDAR_CLASS(TActionText, TQuillonTextAction)
  QUILLON_LINE(TActionText)

 public:
  using TQuillonTextAction::TQuillonTextAction;

  int GetImageIndex() const override { return 0; }
  void InitNew() override;
  void Translate(const std::string& fromText, const std::string& toText) override;
  void GetTranslationText(TStrings& sl) const override { sl.push_back(Text); }

  std::string Text;
  std::string BackgroundImage;
  std::string BackgroundImageAction;
  bool UseBackgroundImageAction = false;
};

enum TInputType : uint8_t {
  itAlphaNumeric,
  itAlpha,
  itNumeric,
  itDate,
  itTime,
  itCalendar,
  itCheck,
  itDropDown,
  itSignature,
  itToggle,
  itMultiline
};

class TActionInput : public TQuillonTextAction {
  STENDAR_CLASS(TActionInput, TQuillonTextAction)
  QUILLON_LINE(TActionInput)

 public:
  using TQuillonTextAction::TQuillonTextAction;

  int GetImageIndex() const override { return 2; }
  bool Next() const override { return false; }
  void InitNew() override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void GetValues(TStrings& items) const override { items.push_back(ActionName()); }

  // True sets InputType to itMultiline; False does nothing. Never read.
  void SetMultiline(bool Value) {
    if (Value) InputType = itMultiline;
  }
  // "$0137": the word of the types that have one, else "Nothing".
  std::string InputTypeWord() const;

  bool EnableScanner = false;
  bool ClearData = false;
  int32_t MinCharacters = 0;
  int32_t MaxCharacters = 0;
  TInputType InputType = itAlphaNumeric;
  int32_t DeleteBegin = 0;
  int32_t DeleteEnd = 0;
  std::string RequiredPrefix;
  std::string RequiredPostfix;
  bool CheckInput = false;
  bool MissmatchGotoEnabled = false;
  std::string MissmatchGoto;
  bool IsPassword = false;
  bool IsButton = false;
  bool VoiceRecognition = false;
  int32_t CheckGroup = 0;
  std::string DropDown;
  bool UseSystemFormat = false;
  std::string ChangeGoto;
  bool ChangeGotoEnabled = false;
  bool Async = false;
  bool UpperCase = false;
};

class TActionOutput : public TQuillonTextAction {
  STENDAR_CLASS(TActionOutput, TQuillonTextAction)
  QUILLON_LINE(TActionOutput)

 public:
  using TQuillonTextAction::TQuillonTextAction;

  int GetImageIndex() const override { return 3; }
  void InitNew() override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  bool References(const std::string& name) const override {
    return NameMatches(name, ValueFrom);
  }
  // A ValueFrom that is exactly a reference to column oldName of the table
  // (or of a search action on it) names newName instead.
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;

  std::string ValueFrom;
  bool ShowAsImage = false;
  bool ShowAsVideo = false;
  bool SystemViewer = false;
  bool Html = false;
  bool Bar = false;
  bool HBar = false;
};

}  // namespace appfile
