// The button and go-to actions.
#include "appfile/actions/ButtonGoTo.h"

#include "appfile/ClassRegistry.h"
#include "appfile/actions/ItemLists.h"

namespace appfile {

// --- button -----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionButton, TQuillonTextAction) {
  using B = TActionButton;
  // The Stored predicate follows ActionValue and ties its storing to UseActionValue.
  std::move(decl)
      .Enumeration("Alignment", &B::Alignment, AlignmentNames())
      .Colour("Color", &B::Color)
      .String("Text", &B::Text)
      .Boolean("UseActionValue", &B::UseActionValue, false)
      .String("ActionValue", &B::ActionValue)
      .Stored([](const B& b) { return b.UseActionValue; });
  // The chain resumes from PublishTextStyle's result and PublishLayout finishes it, so the
  // text-style and layout properties sit at these points of the list.
  PublishTextStyle(decl)
      .String("BackgroundImage", &B::BackgroundImage)
      .Boolean("UseBackgroundImageAction", &B::UseBackgroundImageAction, false)
      .String("BackgroundImageAction", &B::BackgroundImageAction)
      .String("GoToAction", &B::GoToAction)
      .Boolean("GotoValueOfAction", &B::GotoValueOfAction, false)
      .Boolean("ValidateScreen", &B::ValidateScreen, false)
      .Boolean("Async", &B::Async, false);
  return PublishLayout(decl);
}

// Items are written in the order listed. The Read calls then give the set and order in which a
// line is read back, with alignment last except for layout.
QUILLON_DEFINE_LINE(TActionButton, "Button ") {
  using B = TActionButton;
  return std::move(decl)
      .InputOutput()
      .Include(PlaceItems())
      .Include(StyleItems())
      .Include(AlignmentItem())
      .Text("$0018", &B::Text)
      .Text("$0019", &B::GoToAction)
      .Text("$0128", &B::BackgroundImage)
      .Boolean("$0226", &B::UseBackgroundImageAction)
      .Text("$0227", &B::BackgroundImageAction)
      .Include(TransparentItem())
      .Boolean("$0140", &B::ValidateScreen)
      .Boolean("$0161", &B::GotoValueOfAction)
      .Boolean("$0074", &B::UseActionValue)
      .Text("$0075", &B::ActionValue)
      .Boolean("$0178", &B::Async)
      .Include(LayoutItems())
      .IncludeReads(PlaceItems())
      .Read("$0005")
      .Read("$0018")
      .Read("$0008")
      .Read("$0006", -1)
      .Read("$0182")
      .Read("$0007")
      .Read("$0019")
      .Read("$0127")
      .Read("$0128")
      .Read("$0226")
      .Read("$0227")
      .Read("$0140")
      .Read("$0161")
      .Read("$0178")
      .Read("$0074")
      .Read("$0075")
      .ReadStep([](B& b, const TStrings& items) { b.ReadAlignment(items, taCenter); })
      .IncludeReads(LayoutItems());
}

// Each class registers under its own number: 17 here and 18 for the go-to action.
QUILLON_REGISTER_CLASS(TActionButton, 17)

void TActionButton::InitNew() {
  // "$0018" is the Text item, so a new button starts with its action's name as its text.
  Init({"$00010", "$00020", "$000340", "$0004120", "$0005-16476616", "$000612", "$00071",
        "$0008-1", "$0018" + ActionName(), "$00802", "$01270"});
}

void TActionButton::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // GoToAction follows only a whole rename, while ActionValue also follows "old.x": renaming "A"
  // to "B" leaves GoToAction "A.x" but makes ActionValue "B.x".
  RenameExact(GoToAction, oldName, newName);
  RenameReference(ActionValue, oldName, newName);
}

bool TActionButton::References(const std::string& name) const {
  // ActionValue counts only while UseActionValue is set, while GoToAction always counts.
  return NameMatches(name, GoToAction) || (UseActionValue && NameMatches(name, ActionValue));
}

void TActionButton::Translate(const std::string& fromText, const std::string& toText) {
  // Only a Text equal to fromText as a whole is replaced; it is the same text that
  // GetTranslationText offers.
  if (Text == fromText) Text = toText;
}

// --- go-to ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionGoTo, TQuillonAction) {
  using G = TActionGoTo;
  return std::move(decl)
      .String("GoToAction", &G::GoToAction)
      .Boolean("GotoValueOfAction", &G::GotoValueOfAction, false)
      .Boolean("Loop", &G::Loop, false);
}

QUILLON_DEFINE_LINE(TActionGoTo, "Gotod ") {
  using G = TActionGoTo;
  return std::move(decl)
      .Plain(&G::GoToAction)
      .Boolean("$0162", &G::GotoValueOfAction)
      .Boolean("$0214", &G::Loop)
      .TrailingBar()
      .ReadStep([](G& g, const TStrings& items) {
        // The target is the third item; a shorter line raises EListError and the read stops there.
        if (items.size() < 3)
          throw rtl::EListError("List index out of bounds (2)");
        g.GoToAction = items[2];
      })
      .Read("$0162")
      .Read("$0214");
}

QUILLON_REGISTER_CLASS(TActionGoTo, 18)

void TActionGoTo::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Only a whole-name match is renamed, so "A.x" stays as it is.
  RenameExact(GoToAction, oldName, newName);
}

}  // namespace appfile
