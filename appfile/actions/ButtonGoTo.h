/*
 * Declares the button and the go-to action. The button stores the text it shows, the action to go
 * to, and optional background-image and action-value references; the go-to action stores only a
 * target and two flags. Both override the model's hooks for image index, renaming and references,
 * and their properties and lines are defined in ButtonGoTo.cpp.
 */
#pragma once
// The button (a control that names the action to go to when pressed) and
// the go-to action (jumps to another action without showing anything).

#include <string>

#include "appfile/actions/VisibleAction.h"

namespace appfile {

class TActionButton : public TQuillonTextAction {
  STENDAR_CLASS(TActionButton, TQuillonTextAction)
  QUILLON_LINE(TActionButton)

 public:
  explicit TActionButton(rtl::TComponent* AOwner) : TQuillonTextAction(AOwner) {
    // Centre by default, the same fallback the button's line reading uses.
    Alignment = taCenter;
  }

  int GetImageIndex() const override { return 1; }
  void InitNew() override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  bool References(const std::string& name) const override;
  void Translate(const std::string& fromText, const std::string& toText) override;
  void GetTranslationText(TStrings& sl) const override { sl.push_back(Text); }

  std::string Text;
  std::string GoToAction;
  bool ValidateScreen = false;
  std::string BackgroundImage;
  bool GotoValueOfAction = false;
  bool Async = false;
  std::string ActionValue;
  bool UseActionValue = false;
  std::string BackgroundImageAction;
  bool UseBackgroundImageAction = false;
};

class TActionGoTo : public TQuillonAction {
  STENDAR_CLASS(TActionGoTo, TQuillonAction)
  QUILLON_LINE(TActionGoTo)

 public:
  using TQuillonAction::TQuillonAction;

  int GetImageIndex() const override { return 8; }
  bool Next() const override { return false; }
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  // This is also true when GoToAction begins with name followed by ".".
  bool References(const std::string& name) const override {
    return NameMatches(name, GoToAction);
  }

  std::string GoToAction;
  bool GotoValueOfAction = false;
  bool Loop = false;
};

}  // namespace appfile
