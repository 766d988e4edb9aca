// The visible action base, the button and go-to, text, input and output
// actions: their terminal lines, Init, defaults, component text and design
// operations.
#include <gtest/gtest.h>

#include "appfile/actions/ButtonGoTo.h"
#include "appfile/actions/SaveSearch.h"
#include "appfile/actions/TextInputOutput.h"
#include "lib/dsDfmUtils.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Builds an action with no owner and sets its name and id but skips InitNew, so every other field
// keeps its constructed value.
template <class A>
std::unique_ptr<A> Make(const std::string& name, const std::string& id) {
  auto a = std::make_unique<A>(nullptr);
  a->SetActionName(name);
  a->SetActionId(id);
  return a;
}

// Runs InitNew on top of Make, so the action starts from the values InitNew sets.
template <class A>
std::unique_ptr<A> New(const std::string& name, const std::string& id) {
  auto a = Make<A>(name, id);
  a->InitNew();
  return a;
}

// Init from the action's own line, into a fresh action, written again.
template <class A>
std::string RoundTrip(const A& a) {
  auto back = Make<A>(a.ActionName(), a.ActionId());
  back->Init(SplitItemLine(a.Write()));
  return back->Write();
}

// The value of the item of code in a line; "<none>" when absent.
std::string ItemOf(const std::string& line, const std::string& code) {
  const TStrings items = SplitItemLine(line);
  const std::string* item = FindItem(code, items);
  // A null from FindItem means no item has the code; otherwise the value is the item with its code
  // cut off.
  return item ? item->substr(code.size()) : "<none>";
}

// Colours are written as signed 32-bit numbers with FF in the top byte, so black appears as
// -16777216. The button's $0003 is 40 where the other actions have 25. These lines end without the
// trailing bar that the go-to line has.
TEST(VisibleActions, NewActionLines) {
  EXPECT_EQ(New<TActionButton>("B1", "Button 1")->Write(),
            "B1|Button 1|Input data|Output data|$00010|$00020|$000340|$0004120|$0005-16476616|"
            "$000612|$0182|$00071|$0008-1|$00802|$0018B1|$0019|$0128|$02260|$0227|$01270|$01400|"
            "$01610|$00740|$0075|$01780|$01870|$01880");
  EXPECT_EQ(New<TActionText>("L1", "Label1")->Write(),
            "L1|Label1|Input data|Output data|$00010|$00020|$000325|$0004120|$0005-16777216|"
            "$000612|$0182|$00071|$0008-1|$0018L1|$00800|$01270|$0128|$02260|$0227|$01870|"
            "$01880");
  EXPECT_EQ(New<TActionInput>("I1", "Barcode Textbox 1")->Write(),
            "I1|Barcode Textbox 1|Input data|Output data|$00010|$00020|$000325|$0004120|"
            "$0005-16760832|$000612|$0182|$00071|$0008-1|$00091|$00100|$00110|$00121000|$00131|"
            "$0014|$0015|$0016-1|$0017-1|$00700|$00800|$01160|$01170|$0118|$01640|$0165|$01230|"
            "$01240|$01270|$01320|$0137Nothing|$01440|$01450|$01590|$01550|$0158|$01910|$01780");
  EXPECT_EQ(New<TActionOutput>("O1", "OutBox 1")->Write(),
            "O1|OutBox 1|Input data|Output data|$00010|$00020|$000325|$0004120|$0005-11382190|"
            "$000612|$0182|$00071|$0008-1|$0020|$00210|$00800|$01270|$01410|$01600|$01420|$01810|"
            "$02070|$02220|$01870|$01880");
  // A go-to keeps the base's InitNew.
  EXPECT_EQ(New<TActionGoTo>("G1", "Gotod 1")->Write(), "G1|Gotod 1||$01620|$02140|");
}

// Each class's base name, image index and Next flag. Only the label's base name lacks a trailing
// blank.
TEST(VisibleActions, ClassConstants) {
  struct Identity {
    std::unique_ptr<TQuillonAction> action;
    const char* base;
    int image;
    bool next;
  };
  Identity all[] = {
      {std::make_unique<TActionButton>(nullptr), "Button ", 1, true},
      {std::make_unique<TActionGoTo>(nullptr), "Gotod ", 8, false},
      {std::make_unique<TActionText>(nullptr), "Label", 0, true},
      {std::make_unique<TActionInput>(nullptr), "Barcode Textbox ", 2, false},
      {std::make_unique<TActionOutput>(nullptr), "OutBox ", 3, true},
  };
  for (const Identity& i : all) {
    EXPECT_EQ(i.action->BaseName(), i.base);
    EXPECT_EQ(i.action->GetImageIndex(), i.image) << i.base;
    EXPECT_EQ(i.action->Next(), i.next) << i.base;
  }
  // Created values: the button centres its caption, the others do not.
  EXPECT_EQ(TActionButton(nullptr).Alignment, taCenter);
  EXPECT_EQ(TActionText(nullptr).Alignment, taLeftJustify);
  EXPECT_EQ(TActionInput(nullptr).InputType, itAlphaNumeric);
}

// Each class's own published properties in the order the component text
// writes them, "=n" after those with a default, "?" after those stored
// only on a condition.
TEST(VisibleActions, PublishedPropertiesInOrder) {
  auto own = [](const rtl::TClassInfo& cls) {
    std::string out;
    const auto& all = cls.Properties();
    // Starting at the parent's property count keeps only the class's own properties, which relies
    // on inherited properties coming first in the list.
    for (size_t i = cls.Parent()->Properties().size(); i < all.size(); ++i) {
      out += all[i]->Name;
      if (all[i]->Default) out += "=" + std::to_string(*all[i]->Default);
      if (all[i]->StoredIf) out += "?";
      out += " ";
    }
    return out;
  };
  // ActionValue is the only conditionally stored property here, and its condition is
  // UseActionValue, as the ButtonGoTo tests show. The text action has neither a go-to nor an
  // action value, and the output action has ValueFrom where the others have Text.
  EXPECT_EQ(own(TActionButton::StaticClassInfo()),
            "Alignment Color Text UseActionValue=0 ActionValue? TextName TextBold TextColor "
            "TextSize BackgroundImage UseBackgroundImageAction=0 BackgroundImageAction "
            "GoToAction GotoValueOfAction=0 ValidateScreen=0 Async=0 KeepAspect=0 Anchor=0 ");
  EXPECT_EQ(own(TActionText::StaticClassInfo()),
            "Alignment Color Text TextName TextBold TextColor TextSize BackgroundImage "
            "UseBackgroundImageAction=0 BackgroundImageAction KeepAspect=0 Anchor=0 ");
  EXPECT_EQ(own(TActionOutput::StaticClassInfo()),
            "Alignment Color TextName TextBold TextColor TextSize ValueFrom Html=0 Bar=0 HBar=0 "
            "ShowAsImage=0 ShowAsVideo=0 SystemViewer=0 KeepAspect=0 Anchor=0 ");
}

TEST(VisibleActions, WriteInitWriteKeepsEveryValue) {
  auto b = Make<TActionButton>("B1", "Button 1");
  // The comma operator keeps several assignments on one line. Each field is moved off its default,
  // so a lost item would change the written line.
  b->Left = 3, b->Top = -4, b->Width = 50, b->Height = 60;
  b->Color = rtl::clRed, b->TextColor = 0x123456, b->TextSize = 9, b->TextBold = true;
  b->SetTextName("Arial"), b->Alignment = taRightJustify, b->Text = "Go on";
  b->GoToAction = "Next", b->BackgroundImage = "b.png", b->UseBackgroundImageAction = true;
  b->BackgroundImageAction = "Img", b->SetTransparent(true), b->ValidateScreen = true;
  b->GotoValueOfAction = true, b->UseActionValue = true, b->ActionValue = "S.V";
  b->Async = true, b->KeepAspect = true, b->Anchor = anBiottomRight;
  EXPECT_EQ(RoundTrip(*b), b->Write());

  auto t = Make<TActionText>("L1", "Label 1");
  t->Left = 1, t->Text = "Hello", t->Alignment = taCenter, t->Color = 0x0000FF;
  t->SetTransparent(true), t->BackgroundImage = "x.jpg", t->Anchor = anTop, t->KeepAspect = true;
  EXPECT_EQ(RoundTrip(*t), t->Write());

  auto i = Make<TActionInput>("I1", "Barcode Textbox 1");
  i->EnableScanner = true, i->ClearData = true, i->MinCharacters = 2, i->MaxCharacters = 8;
  i->DeleteBegin = 1, i->DeleteEnd = 2, i->RequiredPrefix = "P", i->RequiredPostfix = "Q";
  i->CheckInput = true, i->MissmatchGotoEnabled = true, i->MissmatchGoto = "Bad";
  i->IsPassword = true, i->IsButton = true, i->VoiceRecognition = true, i->CheckGroup = 3;
  i->DropDown = "List", i->UseSystemFormat = true, i->ChangeGoto = "Changed";
  i->ChangeGotoEnabled = true, i->Async = true, i->UpperCase = true, i->Alignment = taCenter;
  // Walks every InputType ordinal from itAlphaNumeric to itMultiline, which relies on the
  // enumeration being contiguous in that range.
  for (int type = itAlphaNumeric; type <= itMultiline; ++type) {
    i->InputType = static_cast<TInputType>(type);
    auto back = Make<TActionInput>("I1", "Barcode Textbox 1");
    back->Init(SplitItemLine(i->Write()));
    EXPECT_EQ(back->InputType, type);
    EXPECT_EQ(back->Write(), i->Write()) << type;
  }

  auto o = Make<TActionOutput>("O1", "OutBox 1");
  o->ValueFrom = "Search1.Price", o->ShowAsImage = true, o->ShowAsVideo = true;
  o->SystemViewer = true, o->Html = true, o->Bar = true, o->HBar = true, o->Anchor = anLeft;
  EXPECT_EQ(RoundTrip(*o), o->Write());
}

// The stored colour has blue in the high byte and red in the low one. The terminal number has red
// high, blue low and FF on top: 0x385604 becomes 0xFF045638, and black 0 becomes 0xFF000000, which
// is -16777216 as a signed number. Reading converts back.
TEST(VisibleActions, ColourItemsAreTheTerminalsNumbers) {
  auto b = Make<TActionButton>("B1", "Button 1");
  b->Color = rtl::clBlack;
  b->TextColor = 0x385604;  // blue 0x38, green 0x56, red 0x04
  const std::string line = b->Write();
  EXPECT_EQ(ItemOf(line, "$0005"), "-16777216");
  EXPECT_EQ(ItemOf(line, "$0008"), std::to_string(static_cast<int32_t>(0xFF045638)));
  auto back = Make<TActionButton>("B1", "Button 1");
  back->Init(SplitItemLine(line));
  EXPECT_EQ(back->Color, rtl::clBlack);
  EXPECT_EQ(back->TextColor, 0x385604);
}

TEST(VisibleActions, InitReadersAndTheirFallbacks) {
  // "$0080" 7: the button's fallback is centre, the others' left.
  const TStrings odd{"X", "Y", "$00807", "$0188255"};
  auto b = Make<TActionButton>("B", "Button 1");
  b->Init(odd);
  EXPECT_EQ(b->Alignment, taCenter);
  // 255 in $0188 names no anchor either, so the button's Anchor falls back to anCenter.
  EXPECT_EQ(b->Anchor, anCenter);
  auto t = Make<TActionText>("T", "Label1");
  auto in = Make<TActionInput>("I", "Barcode Textbox 1");
  auto o = Make<TActionOutput>("O", "OutBox 1");
  for (TQuillonTextAction* a : {static_cast<TQuillonTextAction*>(t.get()),
                                static_cast<TQuillonTextAction*>(in.get()),
                                static_cast<TQuillonTextAction*>(o.get())}) {
    // Alignment is set to centre first, so the check shows Init overwriting it with the fallback
    // rather than keeping the old value.
    a->Alignment = taCenter;
    a->Init(odd);
    EXPECT_EQ(a->Alignment, taLeftJustify) << a->BaseName();
    // Missing items: -1 for the place, empty, False, black.
    EXPECT_EQ(a->Left, -1);
    EXPECT_EQ(a->Height, -1);
    EXPECT_EQ(a->TextSize, -1);
    EXPECT_EQ(a->TextColor, 0);
  }
  // Anchors: in range taken, negative, 255 and numbers naming none give anCenter.
  for (auto [text, anchor] : std::initializer_list<std::pair<const char*, TAnchor>>{
           {"$01888", anBiottomRight}, {"$01883", anBottomLeft}, {"$0188-3", anCenter},
           {"$0188255", anCenter}, {"$01889", anCenter}, {"$0188200", anCenter}}) {
    o->Anchor = anTop;
    o->Init({"O", "OutBox 1", text});
    EXPECT_EQ(o->Anchor, anchor) << text;
  }
  // Values that are not numbers raise; what was read before stays.
  for (const char* bad : {"$0001x", "$0003", "$0188abc", "$0005red"}) {
    auto a = Make<TActionOutput>("O", "OutBox 1");
    EXPECT_THROW(a->Init({"O", "OutBox 1", "$0020Before", bad}), rtl::Exception) << bad;
  }
  auto partial = Make<TActionOutput>("O", "OutBox 1");
  // Top is set from $000210 before $0004wide fails, so it stays 10.
  EXPECT_THROW(partial->Init({"O", "OutBox 1", "$000210", "$0004wide"}), rtl::Exception);
  EXPECT_EQ(partial->Top, 10);
}

TEST(VisibleActions, TextNameDefaultIsEmpty) {
  // Only the exact word Default, capital D, is stored as an empty name. The setter, the line
  // reader and the component text reader all give the same result.
  for (auto [value, stored] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Default", ""}, {"default", "default"}, {"Tahoma", "Tahoma"}}) {
    auto b = Make<TActionButton>("B", "Button 1");
    b->SetTextName(value);
    EXPECT_EQ(b->TextName(), stored);
    // The line's "$0182" goes through the same writer.
    auto t = Make<TActionText>("T", "Label1");
    t->Init({"T", "Label1", std::string("$0182") + value});
    EXPECT_EQ(t->TextName(), stored);
  }
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc,
                    "object TQuillonFile\r\n  object TActionsContainer\r\n"
                    "    object B: TActionButton\r\n      TextName = 'Default'\r\n"
                    "      Alignment = taLeftJustify\r\n    end\r\n  end\r\nend\r\n");
  ASSERT_EQ(doc.ActionsCount(), 1);
  auto* read = dynamic_cast<TActionButton*>(doc.GetAction(0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->TextName(), "");
  EXPECT_EQ(read->Alignment, taLeftJustify);
}

TEST(VisibleActions, TransparentInvalidatesOnlyOnChange) {
  // The override counts calls instead of repainting, so the test sees how often SetTransparent
  // asks for a repaint.
  struct Counting : TActionText {
    using TActionText::TActionText;
    int repaints = 0;
    void InvalidateVisibleControl() override { ++repaints; }
  } t(nullptr);
  t.SetTransparent(false);
  EXPECT_EQ(t.repaints, 0);
  // Only a change repaints: false to false does nothing, the first true counts once, and the
  // second true adds nothing.
  t.SetTransparent(true);
  t.SetTransparent(true);
  EXPECT_EQ(t.repaints, 1);
  // $0127 with 0 clears the flag through the same setter, so Init costs one more repaint.
  t.Init({"T", "Label1", "$01270"});
  EXPECT_EQ(t.repaints, 2);
}

TEST(VisibleActions, ResizeRoundsHalvesToEven) {
  struct Case {
    int left, top, width, height;
    double fx, fy;
    int eLeft, eTop, eWidth, eHeight;
  };
  for (const Case& c : {Case{5, 3, 7, 1, 0.5, 0.5, 2, 2, 4, 0},
                        Case{10, 20, 30, 40, 2.0, 1.5, 20, 30, 60, 60},
                        Case{-5, 9, 3, 11, 0.5, 0.5, -2, 4, 2, 6},
                        Case{2000000000, 0, 1, 0, 4.0, 1.0, INT32_MAX, 0, 4, 0}}) {
    TActionInput a(nullptr);
    a.Left = c.left, a.Top = c.top, a.Width = c.width, a.Height = c.height;
    a.Resize(c.fx, c.fy);
    EXPECT_EQ(a.Left, c.eLeft);
    EXPECT_EQ(a.Top, c.eTop);
    EXPECT_EQ(a.Width, c.eWidth);
    EXPECT_EQ(a.Height, c.eHeight);
  }
  // A go-to has no place: the base's Resize does nothing.
  TActionGoTo g(nullptr);
  // No expectations: the call only has to return, since there is nothing to scale.
  g.Resize(2, 2);
}

// ChangeColor swaps a colour only where the stored value equals the old one exactly. TextColor red
// becomes blue. The RGB value 0xC0C0C0 does not match the stored clBtnFace constant, which changes
// only when that constant itself is passed.
TEST(VisibleActions, ChangeColorComparesStoredValues) {
  TActionOutput o(nullptr);
  o.TextColor = rtl::clRed;
  o.Color = rtl::clBtnFace;
  o.ChangeColor(rtl::clRed, rtl::clBlue);
  o.ChangeColor(static_cast<rtl::TColor>(0xC0C0C0), rtl::clWhite);  // clBtnFace is a system colour
  EXPECT_EQ(o.TextColor, rtl::clBlue);
  EXPECT_EQ(o.Color, rtl::clBtnFace);
  o.ChangeColor(rtl::clBtnFace, rtl::clBlue);
  EXPECT_EQ(o.Color, rtl::clBlue);
}

// The target is read from the third field by position. A bar inside GoToAction therefore cuts it
// to "A" on reading back, and a line with only name and id throws EListError.
TEST(ButtonGoTo, GoToLinesRoundTripAndCutAtABar) {
  auto g = Make<TActionGoTo>("G1", "Gotod 1");
  g->Init(SplitItemLine("G1|Gotod 1|Next|$01621|$02140|"));
  EXPECT_EQ(g->GoToAction, "Next");
  EXPECT_TRUE(g->GotoValueOfAction);
  EXPECT_FALSE(g->Loop);
  EXPECT_EQ(g->Write(), "G1|Gotod 1|Next|$01621|$02140|");

  g->GoToAction = "A|B";
  auto back = Make<TActionGoTo>("G1", "Gotod 1");
  back->Init(SplitItemLine(g->Write()));
  EXPECT_EQ(back->GoToAction, "A");
  EXPECT_THROW(back->Init({"G1", "Gotod 1"}), rtl::EListError);
}

// UseActionValue decides whether ActionValue counts as a reference and whether the component text
// stores it; the terminal line carries it in $0075 either way. A reference matches the name whole
// or before a dot, never a prefix like Sc.
TEST(ButtonGoTo, ActionValueCountsOnlyWhenInUse) {
  auto b = Make<TActionButton>("B1", "Button 1");
  b->SetName("B1");
  b->Alignment = taCenter;
  b->ActionValue = "Scan";
  EXPECT_FALSE(b->References("Scan"));
  EXPECT_EQ(ds::ComponentToText(b.get()).find("ActionValue"), std::string::npos);
  EXPECT_EQ(ItemOf(b->Write(), "$0075"), "Scan");
  b->UseActionValue = true;
  EXPECT_TRUE(b->References("Scan"));
  EXPECT_NE(ds::ComponentToText(b.get()).find("  ActionValue = 'Scan'\r\n"), std::string::npos);
  b->ActionValue = "Scan.Value";
  EXPECT_TRUE(b->References("Scan"));
  EXPECT_FALSE(b->References("Sc"));
}

// ActionValue follows a rename of the part before its dot, so Scan.Value becomes Read.Value while
// Scanner.Value stays. GoToAction changes only when it equals the old name as a whole.
TEST(ButtonGoTo, RenamingFollowsReferences) {
  auto b = Make<TActionButton>("B1", "Button 1");
  b->GoToAction = "Scan.Value";
  b->ActionValue = "Scan.Value";
  b->ActionRenamed("Scan", "Read");
  EXPECT_EQ(b->ActionValue, "Read.Value");
  EXPECT_EQ(b->GoToAction, "Scan.Value");
  b->ActionValue = "Scanner.Value";
  b->GoToAction = "Scan";
  b->ActionRenamed("Scan", "Read");
  EXPECT_EQ(b->ActionValue, "Scanner.Value");
  EXPECT_EQ(b->GoToAction, "Read");
  EXPECT_TRUE(b->References("Read"));

  TActionGoTo g(nullptr);
  g.GoToAction = "Scan";
  g.ActionRenamed("Scan", "Read");
  EXPECT_EQ(g.GoToAction, "Read");
  EXPECT_TRUE(g.References("Read"));
  EXPECT_FALSE(g.References("Rea"));

  // Translation: the caption and the label text, exact matches only.
  b->Text = "OK";
  // Translate replaces Text only on an exact, case-sensitive match, and an empty Text matches an
  // empty source.
  b->Translate("ok", "Fine");
  EXPECT_EQ(b->Text, "OK");
  b->Translate("OK", "Fine");
  EXPECT_EQ(b->Text, "Fine");
  TActionText t(nullptr);
  t.Translate("", "Empty");
  EXPECT_EQ(t.Text, "Empty");
  TStrings sl;
  b->GetTranslationText(sl);
  TActionInput(nullptr).GetTranslationText(sl);
  TActionText(nullptr).GetTranslationText(sl);
  // The button gives its caption, the input action gives nothing and the fresh label gives an
  // empty string, so the list holds exactly two entries.
  EXPECT_EQ(sl, (TStrings{"Fine", ""}));
}

// An input type is written as the flags $0009, $0010, $0011 and $0145 plus a type word in $0137. A
// date is the word Date with every flag 0; a number sets $0010 to 1 with the word Nothing.
TEST(InputAction, TypeItemsAndTheirReading) {
  auto i = Make<TActionInput>("I1", "Barcode Textbox 1");
  i->InputType = itDate;
  std::string line = i->Write();
  for (auto [code, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"$0009", "0"}, {"$0010", "0"}, {"$0011", "0"}, {"$0137", "Date"}, {"$0145", "0"}})
    EXPECT_EQ(ItemOf(line, code), value) << code;
  i->InputType = itNumeric;
  line = i->Write();
  for (auto [code, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"$0009", "0"}, {"$0010", "1"}, {"$0011", "0"}, {"$0137", "Nothing"}, {"$0145", "0"}})
    EXPECT_EQ(ItemOf(line, code), value) << code;

  // Each case starts from itCheck, so the read type must overwrite it, and lists without name and
  // id fields still set the type. The word is matched case-sensitively, so date reads as
  // itAlphaNumeric. Nothing gives itAlpha with $0011 and $0010 at 1, but itMultiline with $0145
  // and $0011 at 1.
  for (auto [items, type] : std::initializer_list<std::pair<TStrings, TInputType>>{
           {{"$0137Nothing", "$00111", "$00101"}, itAlpha},
           {{"$0137date"}, itAlphaNumeric},
           {{"$0137Toggle", "$01451"}, itToggle},
           {{"$0137Nothing", "$01451", "$00111"}, itMultiline},
           {{"$00101"}, itNumeric},
           {{"$00090", "$0137Signature"}, itSignature}}) {
    auto a = Make<TActionInput>("I1", "Barcode Textbox 1");
    a->InputType = itCheck;
    a->Init(items);
    EXPECT_EQ(a->InputType, type) << items[0];
  }
}

TEST(InputAction, ComponentText) {
  TQuillonFile doc(nullptr);
  // Multiline True beside itAlpha reads as itMultiline, and the written component text has no
  // Multiline property.
  apptest::ReadText(doc,
                    "object TQuillonFile\r\n  object TActionsContainer\r\n"
                    "    object I1: TActionInput\r\n      InputType = itAlpha\r\n"
                    "      Multiline = True\r\n    end\r\n"
                    "    object I2: TActionInput\r\n      InputType = itAlpha\r\n"
                    "      Multiline = False\r\n    end\r\n  end\r\nend\r\n");
  ASSERT_EQ(doc.ActionsCount(), 2);
  auto* multi = dynamic_cast<TActionInput*>(doc.GetAction(0));
  auto* alpha = dynamic_cast<TActionInput*>(doc.GetAction(1));
  ASSERT_TRUE(multi && alpha);
  EXPECT_EQ(multi->InputType, itMultiline);
  EXPECT_EQ(alpha->InputType, itAlpha);
  EXPECT_EQ(ds::ComponentToText(multi).find(" Multiline ="), std::string::npos);

  // ChangeGoto and MissmatchGoto stay in the terminal line but are left out of the component text
  // until enabled; setting ChangeGotoEnabled brings ChangeGoto back. KeepAspect is not among the
  // input action's stored properties.
  alpha->ChangeGoto = "Next";
  alpha->MissmatchGoto = "Bad";
  std::string text = ds::ComponentToText(alpha);
  EXPECT_EQ(text.find("ChangeGoto"), std::string::npos);
  EXPECT_EQ(text.find("MissmatchGoto"), std::string::npos);
  EXPECT_EQ(ItemOf(alpha->Write(), "$0165"), "Next");
  EXPECT_EQ(ItemOf(alpha->Write(), "$0118"), "Bad");
  alpha->ChangeGotoEnabled = true;
  text = ds::ComponentToText(alpha);
  EXPECT_NE(text.find("  ChangeGoto = 'Next'\r\n"), std::string::npos);
  EXPECT_EQ(text.find("KeepAspect"), std::string::npos);

  alpha->DropDown = "Old";
  // Renaming follows ChangeGoto, MissmatchGoto and DropDown, though References does not count
  // ChangeGoto. GetValues adds only the action's own name.
  alpha->ActionRenamed("Next", "N2");
  alpha->ActionRenamed("Bad", "B2");
  alpha->ActionRenamed("Old", "New");
  EXPECT_EQ(alpha->ChangeGoto, "N2");
  EXPECT_EQ(alpha->MissmatchGoto, "B2");
  EXPECT_EQ(alpha->DropDown, "New");
  EXPECT_FALSE(alpha->References("N2"));
  TStrings values;
  alpha->GetValues(values);
  EXPECT_EQ(values, TStrings{alpha->ActionName()});
}

// ShowAsImage is written as both $0021 and $0141, but with $0021 at 1 and $0141 at 0, Init leaves
// it false.
TEST(OutputAction, ShowAsImageStandsTwiceButIsReadOnce) {
  auto o = Make<TActionOutput>("O1", "OutBox 1");
  o->ShowAsImage = true;
  EXPECT_EQ(ItemOf(o->Write(), "$0021"), "1");
  EXPECT_EQ(ItemOf(o->Write(), "$0141"), "1");
  o->Init({"O1", "OutBox 1", "$00211", "$01410"});
  EXPECT_FALSE(o->ShowAsImage);
}

TEST(OutputAction, RenamingActionsAndColumns) {
  TActionOutput o(nullptr);
  // ValueFrom follows a rename of the action before its dot, and References matches that name only
  // as a whole.
  o.ValueFrom = "S1.Qty";
  o.ActionRenamed("S1", "S2");
  EXPECT_EQ(o.ValueFrom, "S2.Qty");
  EXPECT_TRUE(o.References("S2"));
  EXPECT_FALSE(o.References("S"));

  // Column renaming: whole references only, through the table or a search
  // action over it; nothing after the reference is dropped.
  TQuillonFile doc(nullptr);
  // A search action over Stock lets S1 stand for the table, and each pass adds a new output.
  // RenameColumn changes a ValueFrom only when it is the table or such a search, a dot and the
  // whole column name, and it keeps anything after that. So Stock.Qty.Sum becomes
  // Stock.Amount.Sum, while Stock.QtyMax and Other.Stock.Qty stay.
  auto* search = new TActionSearch(nullptr);
  search->SetActionName("S1");
  search->TableName = "Stock";
  doc.AddAction(search);
  for (auto [before, after] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Stock.Qty", "Stock.Amount"},
           {"S1.Qty", "S1.Amount"},
           {"Other.Qty", "Other.Qty"},
           {"Stock.QtyMax", "Stock.QtyMax"},
           {"Other.Stock.Qty", "Other.Stock.Qty"},
           {"Stock.Qty.Sum", "Stock.Amount.Sum"}}) {
    auto* out = new TActionOutput(nullptr);
    out->ValueFrom = before;
    doc.AddAction(out);
    doc.RenameColumn("Stock", "Qty", "Amount");
    EXPECT_EQ(out->ValueFrom, after) << before;
  }
}

}  // namespace
