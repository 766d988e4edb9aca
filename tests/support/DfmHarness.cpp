// Harness classes of the component model.
#include "tests/support/DfmHarness.h"

namespace harness {

using rtl::TComponent;

namespace {
// The alignment names in TAlign order, built once and shared by the Align properties of TColumn
// and THarness.
rtl::TNameTable AlignNames() {
  static const rtl::TNameTable names =
      rtl::MakeNames({"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"});
  return names;
}
}  // namespace

// Each builder call ties a streamed property name to a member; a trailing value such as Size's 8
// is passed as its default.
STENDAR_DEFINE_CLASS(TFont, rtl::TPersistent) {
  return std::move(decl)
      .String("Name", &TFont::FName)
      .Integer("Size", &TFont::FSize, 8)
      .Set("Style", &TFont::FStyle,
           rtl::MakeNames({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}), 0);
}

// Visible is declared without a default, unlike Width; Link is read and written through the Link
// and SetLink accessors rather than the field.
STENDAR_DEFINE_CLASS(TColumn, rtl::TCollectionItem) {
  return std::move(decl)
      .String("Title", &TColumn::FTitle)
      .Integer("Width", &TColumn::FWidth, 64)
      .Boolean("Visible", &TColumn::FVisible)
      .Char("Separator", &TColumn::FSeparator)
      .Enumeration("Align", &TColumn::FAlign, AlignNames(), alNone)
      .Collection("Sub", &TColumn::FSub)
      .Component("Link", &TColumn::Link, &TColumn::SetLink);
}

// Count goes through Count and SetCount, so every setter call bumps CountSets. NotStored and
// Stored each follow, and qualify, the property declared just before them: Hidden and Cond.
// Computed has a getter but no setter.
STENDAR_DEFINE_CLASS(THarness, rtl::TComponent) {
  return std::move(decl)
      .Integer("Count", {&THarness::Count, &THarness::SetCount}, 0)
      .Integer("Width", &THarness::FWidth)
      .Integer("Small", &THarness::FSmall, 0)
      .Int64("Big", &THarness::FBig)
      .Boolean("Enabled", &THarness::FEnabled, true)
      .Boolean("Visible", &THarness::FVisible)
      .Char("Separator", &THarness::FSeparator)
      .Enumeration("Align", &THarness::FAlign, AlignNames(), alNone)
      .Set("Options", &THarness::FOptions, rtl::MakeNames({"opA", "opB", "opC"}), 0)
      .Float("Ratio", &THarness::FRatio)
      .String("Caption", &THarness::FCaption)
      .TextList("Notes", &THarness::FNotes)
      .Colour("Color", &THarness::FColor, rtl::clBtnFace)
      .Colour("Back", &THarness::FBack)
      .Component("Buddy", &THarness::Buddy, &THarness::SetBuddy)
      .Collection("Items", &THarness::FItems)
      .SubObject("Font", &THarness::FFont)
      .Binary("Data", &THarness::FData)
      .Integer("Hidden", &THarness::FHidden)
      .NotStored()
      .Integer("Cond", &THarness::FCond)
      .Stored(&THarness::CondStored)
      .Integer("Computed", {&THarness::Computed, nullptr});
}

THarness::THarness(TComponent* AOwner) : TComponent(AOwner) {}
THarness::~THarness() = default;

// Reports every owned component in ownership order and ignores the Root argument.
void THarness::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent*) const {
  for (int i = 0; i < ComponentCount(); ++i) Proc(Components(i));
}

// Records the parent's name, or "nil" for a null parent, so a test can see what was passed; it
// stays "-" if never called.
void THarness::SetParentComponent(TComponent* Parent) {
  ParentName = Parent ? Parent->Name() : std::string("nil");
}

STENDAR_DEFINE_CLASS(THarnessChild, THarness) {
  return std::move(decl).String("Extra", &THarnessChild::FExtra);
}

STENDAR_DEFINE_CLASS(TPicky, THarness) { return std::move(decl); }

void TPicky::SetParentComponent(TComponent* Parent) {
  // The class name must match exactly, so a THarnessChild or TPicky parent is refused as well.
  if (!Parent || Parent->ClassInfo().Name() != "THarness")
    throw rtl::Exception("Invalid class typecast");
  THarness::SetParentComponent(Parent);
}

STENDAR_DEFINE_CLASS(TUnregistered, THarness) { return std::move(decl); }

// TUnregistered is not registered here.
void RegisterHarness() {
  rtl::RegisterClass(THarness::StaticClassInfo());
  rtl::RegisterClass(THarnessChild::StaticClassInfo());
  rtl::RegisterClass(TPicky::StaticClassInfo());
}

// Adds one THarnessChild block per pass while the text plus the closing "end" is shorter than
// bytes, so the result can pass bytes by up to one block; a bytes smaller than the header still
// gives header and end.
std::string MakeHarnessText(size_t bytes) {
  std::string out =
      "object Root: THarness\r\n  Width = 240\r\n  Visible = False\r\n  Separator = ';'\r\n";
  std::string tail = "end\r\n";
  for (int n = 0; out.size() + tail.size() < bytes; ++n) {
    std::string i = std::to_string(n);
    out += "  object Item" + i + ": THarnessChild\r\n";
    // Width cycles through 0..499; Big is multiplied as int64_t so that large n cannot overflow
    // int.
    out += "    Count = " + i + "\r\n    Width = " + std::to_string(n % 500) + "\r\n";
    out += "    Big = " + std::to_string(int64_t{n} * 1000003) + "\r\n";
    out += "    Enabled = False\r\n    Visible = True\r\n    Separator = #9\r\n";
    out += "    Align = alClient\r\n    Options = [opA, opC]\r\n";
    // Every line ends in CRLF and is indented two spaces per nesting level; strings are quoted,
    // with '#' character codes between the quoted pieces.
    out += "    Ratio = 0.250000000000000000\r\n";
    out += "    Caption = 'Item '#269' number " + i + "'\r\n";
    out += "    Notes.Strings = (\r\n      'first'\r\n      'It'#39's')\r\n";
    out += "    Color = clWhite\r\n    Back = 16711935\r\n";
    // The second item leaves Width out and gives Sub an empty collection.
    out +=
        "    Items = <\r\n      item\r\n        Title = 'Code'\r\n        Width = 80\r\n"
        "        Visible = True\r\n        Separator = ','\r\n      end\r\n      item\r\n"
        "        Title = 'Name'\r\n        Visible = False\r\n        Separator = #0\r\n"
        "        Align = alRight\r\n        Sub = <>\r\n      end>\r\n";
    out += "    Font.Name = 'Arial'\r\n    Font.Style = [fsBold]\r\n";
    out += "    Extra = 'x" + i + "'\r\n  end\r\n";
  }
  return out + tail;
}

}  // namespace harness
