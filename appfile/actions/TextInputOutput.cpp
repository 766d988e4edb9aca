// The text, input and output actions.
#include "appfile/actions/TextInputOutput.h"

#include <array>
#include <utility>

#include "appfile/ClassRegistry.h"
#include "appfile/actions/ItemLists.h"

namespace appfile {

namespace {

// The colour items of a new action, as the terminal text writes them.
TStrings NewItems(const std::string& colour) {
  // Every new text, input and output action starts from the same items, differing only in the
  // colour under "$0005"; InitNew in each action adds its own items to these.
  return {"$00010", "$00020", "$000325", "$0004120", "$0005" + colour, "$000612", "$00071",
          "$0008-1", "$00800", "$01270"};
}

// The input types that have a word of their own under "$0137".
constexpr std::array<std::pair<TInputType, const char*>, 7> kTypeWords{{{itDate, "Date"},
                                                                         {itTime, "Time"},
                                                                         {itCalendar, "Calendar"},
                                                                         {itCheck, "Check"},
                                                                         {itDropDown, "DropDown"},
                                                                         {itSignature, "Signature"},
                                                                         {itToggle, "Toggle"}}};

}  // namespace

// --- text -------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionText, TQuillonTextAction) {
  using T = TActionText;
  // The result of this chain is dropped; the later calls keep building on decl itself, so style
  // and layout properties follow these three.
  std::move(decl)
      .Enumeration("Alignment", &T::Alignment, AlignmentNames())
      .Colour("Color", &T::Color)
      .String("Text", &T::Text);
  PublishTextStyle(decl)
      .String("BackgroundImage", &T::BackgroundImage)
      .Boolean("UseBackgroundImageAction", &T::UseBackgroundImageAction, false)
      .String("BackgroundImageAction", &T::BackgroundImageAction);
  return PublishLayout(decl);
}

QUILLON_DEFINE_LINE(TActionText, "Label") {
  using T = TActionText;
  // The alignment is read by ReadAlignment, which falls back to left, rather than by a plain Read.
  return std::move(decl)
      .InputOutput()
      .Include(PlaceItems())
      .Include(StyleItems())
      .Text("$0018", &T::Text)
      .Include(AlignmentItem())
      .Include(TransparentItem())
      .Text("$0128", &T::BackgroundImage)
      .Boolean("$0226", &T::UseBackgroundImageAction)
      .Text("$0227", &T::BackgroundImageAction)
      .Include(LayoutItems())
      .IncludeReads(PlaceItems())
      .IncludeReads(StyleItems())
      .Read("$0018")
      .Read("$0127")
      .ReadStep([](T& t, const TStrings& items) { t.ReadAlignment(items, taLeftJustify); })
      .IncludeReads(LayoutItems())
      .Read("$0128")
      .Read("$0226")
      .Read("$0227");
}

QUILLON_REGISTER_CLASS(TActionText, 19)

void TActionText::InitNew() {
  // A new text shows the action's own name until it is edited.
  TStrings items = NewItems("-16777216");
  items.push_back("$0018" + ActionName());
  Init(items);
}

void TActionText::Translate(const std::string& fromText, const std::string& toText) {
  // Only an exact whole-text match is replaced: with fromText "OK", a Text of "OK" changes but
  // "OK!" does not.
  if (Text == fromText) Text = toText;
}

// --- input ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionInput, TQuillonTextAction) {
  using I = TActionInput;
  // ChangeGoto and MissmatchGoto are stored only while their enabled flag is set, so a disabled
  // target is lost on save.
  return std::move(decl)
      .Colour("Color", &I::Color)
      .Colour("TextColor", &I::TextColor)
      .Integer("TextSize", &I::TextSize)
      .String("TextName", {&I::TextName, &I::SetTextName})
      .Boolean("TextBold", &I::TextBold)
      .Enumeration("Alignment", &I::Alignment, AlignmentNames())
      .Boolean("ClearData", &I::ClearData, false)
      .Boolean("EnableScanner", &I::EnableScanner, false)
      .Integer("MinCharacters", &I::MinCharacters)
      .Integer("MaxCharacters", &I::MaxCharacters)
      .Enumeration("InputType", &I::InputType,
                   rtl::MakeNames({"itAlphaNumeric", "itAlpha", "itNumeric", "itDate", "itTime",
                                   "itCalendar", "itCheck", "itDropDown", "itSignature",
                                   "itToggle", "itMultiline"}))
      .Integer("DeleteBegin", &I::DeleteBegin, 0)
      .Integer("DeleteEnd", &I::DeleteEnd, 0)
      .String("RequiredPrefix", &I::RequiredPrefix)
      .String("RequiredPostfix", &I::RequiredPostfix)
      .Boolean("CheckInput", &I::CheckInput)
      .Boolean("ChangeGotoEnabled", &I::ChangeGotoEnabled, false)
      .String("ChangeGoto", &I::ChangeGoto)
      .Stored([](const I& i) { return i.ChangeGotoEnabled; })
      .Boolean("MissmatchGotoEnabled", &I::MissmatchGotoEnabled, false)
      .String("MissmatchGoto", &I::MissmatchGoto)
      .Stored([](const I& i) { return i.MissmatchGotoEnabled; })
      .Boolean("IsPassword", &I::IsPassword, false)
      .Boolean("IsButton", &I::IsButton, false)
      .Boolean("VoiceRecognition", &I::VoiceRecognition, false)
      .Boolean("Multiline", {[](const I&) { return false; }, &I::SetMultiline})
      .NotStored()
      .Integer("CheckGroup", &I::CheckGroup, 0)
      .String("DropDown", &I::DropDown)
      .Boolean("UseSystemFormat", &I::UseSystemFormat, false)
      .Boolean("Async", &I::Async, false)
      .Boolean("UpperCase", &I::UpperCase, false);
}

std::string TActionInput::InputTypeWord() const {
  // itDate gives "Date", and itNumeric, which has no word, gives "Nothing".
  for (const auto& [type, word] : kTypeWords)
    if (type == InputType) return word;
  return "Nothing";
}

QUILLON_DEFINE_LINE(TActionInput, "Barcode Textbox ") {
  using I = TActionInput;
  // Each call makes a read-only boolean that is true only for one input type, so for itDate
  // "$0009", "$0010", "$0011" and "$0145" are all false.
  auto is = [](TInputType t) {
    return rtl::TAccessor<I, int64_t>([t](const I& i) { return i.InputType == t; }, nullptr);
  };
  return std::move(decl)
      .InputOutput()
      .Include(PlaceItems())
      .Include(StyleItems())
      .Boolean("$0009", is(itAlphaNumeric))
      .Boolean("$0010", is(itNumeric))
      .Boolean("$0011", is(itAlpha))
      .Integer("$0012", &I::MaxCharacters)
      .Integer("$0013", &I::MinCharacters)
      .Text("$0014", &I::RequiredPrefix)
      .Text("$0015", &I::RequiredPostfix)
      .Integer("$0016", &I::DeleteBegin)
      .Integer("$0017", &I::DeleteEnd)
      .Boolean("$0070", &I::ClearData)
      .Include(AlignmentItem())
      .Boolean("$0116", &I::CheckInput)
      .Boolean("$0117", &I::MissmatchGotoEnabled)
      .Text("$0118", &I::MissmatchGoto)
      .Boolean("$0164", &I::ChangeGotoEnabled)
      .Text("$0165", &I::ChangeGoto)
      .Boolean("$0123", &I::EnableScanner)
      .Boolean("$0124", &I::IsPassword)
      .Include(TransparentItem())
      .Boolean("$0132", &I::IsButton)
      .Text("$0137", {&I::InputTypeWord, nullptr})
      .Boolean("$0144", &I::VoiceRecognition)
      .Boolean("$0145", is(itMultiline))
      .Boolean("$0159", &I::UseSystemFormat)
      .Integer("$0155", &I::CheckGroup)
      .Text("$0158", &I::DropDown)
      .Boolean("$0191", &I::UpperCase)
      .Boolean("$0178", &I::Async)
      .IncludeReads(PlaceItems())
      .IncludeReads(StyleItems())
      .Read("$0127")
      .ReadStep([](I& i, const TStrings& items) { i.ReadAlignment(items, taLeftJustify); })
      .Read("$0070")
      .Read("$0123")
      .Read("$0013", -1)
      .Read("$0012", -1)
      .Read("$0116")
      .Read("$0117")
      .Read("$0118")
      .Read("$0164")
      .Read("$0165")
      .Read("$0014")
      .Read("$0015")
      .Read("$0016", -1)
      .Read("$0017", -1)
      .Read("$0124")
      .Read("$0132")
      .Read("$0144")
      .Read("$0155", -1)
      .Read("$0158")
      .Read("$0159")
      .Read("$0191")
      .Read("$0178")
      .ReadStep([](I& i, const TStrings& items) {
        // A known word wins over the booleans; "Nothing" or any unknown word falls through to
        // them.
        const std::string word = AsString("$0137", items);
        for (const auto& [type, w] : kTypeWords)
          if (word == w) {
            i.InputType = type;
            return;
          }
        // If several flags are set, multiline wins over alpha, alpha over numeric, and with none
        // set the type is alphanumeric; "$0009" is never consulted.
        if (AsBoolean("$0145", items))
          i.InputType = itMultiline;
        else if (AsBoolean("$0011", items))
          i.InputType = itAlpha;
        else if (AsBoolean("$0010", items))
          i.InputType = itNumeric;
        else
          i.InputType = itAlphaNumeric;
      });
}

QUILLON_REGISTER_CLASS(TActionInput, 20)

void TActionInput::InitNew() {
  TStrings items = NewItems("-16760832");
  // Inputs add three items to the shared new items; their values are taken as given.
  items.insert(items.end(), {"$00121000", "$00131", "$01550"});
  Init(items);
}

void TActionInput::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Only the change and mismatch targets and the drop-down name refer to actions here.
  RenameExact(ChangeGoto, oldName, newName);
  RenameExact(DropDown, oldName, newName);
  RenameExact(MissmatchGoto, oldName, newName);
}

// --- output -----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionOutput, TQuillonTextAction) {
  using O = TActionOutput;
  std::move(decl)
      .Enumeration("Alignment", &O::Alignment, AlignmentNames())
      .Colour("Color", &O::Color);
  PublishTextStyle(decl)
      .String("ValueFrom", &O::ValueFrom)
      .Boolean("Html", &O::Html, false)
      .Boolean("Bar", &O::Bar, false)
      .Boolean("HBar", &O::HBar, false)
      .Boolean("ShowAsImage", &O::ShowAsImage, false)
      .Boolean("ShowAsVideo", &O::ShowAsVideo, false)
      .Boolean("SystemViewer", &O::SystemViewer, false);
  return PublishLayout(decl);
}

QUILLON_DEFINE_LINE(TActionOutput, "OutBox ") {
  using O = TActionOutput;
  // "$0021" has no setter; ShowAsImage is read back from "$0141".
  return std::move(decl)
      .InputOutput()
      .Include(PlaceItems())
      .Include(StyleItems())
      .Text("$0020", &O::ValueFrom)
      .Boolean("$0021", {&O::ShowAsImage, nullptr})
      .Include(AlignmentItem())
      .Include(TransparentItem())
      .Boolean("$0141", &O::ShowAsImage)
      .Boolean("$0160", &O::ShowAsVideo)
      .Boolean("$0142", &O::SystemViewer)
      .Boolean("$0181", &O::Html)
      .Boolean("$0207", &O::Bar)
      .Boolean("$0222", &O::HBar)
      .Include(LayoutItems())
      .IncludeReads(PlaceItems())
      .IncludeReads(StyleItems())
      .Read("$0127")
      .ReadStep([](O& o, const TStrings& items) { o.ReadAlignment(items, taLeftJustify); })
      .Read("$0020")
      .Read("$0141")
      .Read("$0160")
      .Read("$0142")
      .Read("$0181")
      .Read("$0207")
      .Read("$0222")
      .IncludeReads(LayoutItems());
}

QUILLON_REGISTER_CLASS(TActionOutput, 21)

void TActionOutput::InitNew() { Init(NewItems("-11382190")); }

void TActionOutput::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // ValueFrom is the only field here that names another action.
  RenameReference(ValueFrom, oldName, newName);
}

void TActionOutput::RenameColumn(const std::string& tblName, const std::string& oldName,
                                 const std::string& newName) {
  // An empty old name leaves ValueFrom unchanged.
  if (oldName.empty()) return;
  // ColumnPrefixes returns a pointer that is dereferenced without a check, so it must not be null
  // for any table name passed here.
  RenameColumnReference(ValueFrom, *ColumnPrefixes(tblName), oldName, newName);
}

}  // namespace appfile
