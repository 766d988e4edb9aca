// Component text reader: values, the lenient error policy, syntax errors
// and read -> write -> read round trips.
#include <gtest/gtest.h>

#include <thread>

#include "lib/dsDfmUtils.h"
#include "tests/support/DfmHarness.h"

using harness::TColumn;
using harness::THarness;
using harness::THarnessChild;

namespace {

// Collects every message the error hook sees and handles it.
class TRecordingReader : public ds::TReader {
 public:
  // Returning true marks the error as handled, so the reader skips the bad property or block and
  // goes on; the base TReader raises instead.
  bool Error(const std::string& Message) override {
    Messages.push_back(Message);
    return true;
  }
  std::vector<std::string> Messages;
};

class DfmReader : public ::testing::Test {
 protected:
  // Registration runs before every test; repeating it does no harm.
  void SetUp() override { harness::RegisterHarness(); }

  // Reads `body` (the lines inside the root block) into root.
  std::vector<std::string> Read(THarness& root, const std::string& body) {
    TRecordingReader r;
    // Wraps the body in a root block with CRLF breaks and splits it into lines, so each case only
    // writes the properties.
    ds::ReadComponentStrings(&root, rtl::SplitLines("object Root: THarness\r\n" + body + "end\r\n"),
                             r);
    return r.Messages;
  }
};

}  // namespace

TEST_F(DfmReader, ReadsEveryPropertyKind) {
  THarness h(nullptr);
  // Covers every kind of value: $10 is hex for 16, a set lists its members in any order, and #39
  // is the quote character.
  auto errors = Read(h,
                     "  count = 5\n"
                     "  Width = $10\n"
                     "  Small = 255\n"
                     "  Big = -9000000000\n"
                     "  Enabled = false\n"
                     "  Visible = TRUE\n"
                     "  Separator = #39\n"
                     "  Align = ALCLIENT\n"
                     "  Options = [opC, opA]\n"
                     "  Ratio = 2.5E-1\n"
                     "  Caption = 'It'#39's'\n"
                     "  Notes.Strings = (\n    'one'\n    'two')\n"
                     "  Color = clnone\n"
                     "  Back = 1193046\n"
                     "  Buddy = Kid\n"
                     "  Items = <\n    item\n      Title = 'A'\n      Sub = <\n        item [3]\n"
                     "          Width = 1\n        end>\n    end\n    item\n    end>\n"
                     "  Font.Name = 'Arial'\n  Font.Style = [fsItalic]\n"
                     "  Data = {01 ab\n  FF}\n"
                     "  object Kid: THarnessChild\n    Extra = 'x'\n  end\n");
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(h.Name(), "Root");
  EXPECT_EQ(h.Count(), 5);
  EXPECT_EQ(h.CountSets, 1);  // setters run
  EXPECT_EQ(h.FWidth, 16);
  EXPECT_EQ(h.FSmall, 255);
  EXPECT_EQ(h.FBig, INT64_C(-9000000000));
  EXPECT_FALSE(h.FEnabled);
  EXPECT_TRUE(h.FVisible);
  EXPECT_EQ(h.FSeparator, u'\'');
  EXPECT_EQ(h.FAlign, harness::alClient);
  // Each member sets the bit of its enumerator's index: opA is bit 0 and opC is bit 2, giving
  // 0b101 whatever order the text uses.
  EXPECT_EQ(h.FOptions, 0b101);
  EXPECT_DOUBLE_EQ(h.FRatio, 0.25);
  EXPECT_EQ(h.FCaption, "It's");
  EXPECT_EQ(h.FNotes, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(h.FColor, rtl::clNone);
  // 1193046 in decimal is 0x123456.
  EXPECT_EQ(h.FBack, 0x123456);
  ASSERT_EQ(h.FItems.Count(), 2);
  auto* c0 = static_cast<TColumn*>(h.FItems.GetItem(0));
  EXPECT_EQ(c0->FTitle, "A");
  ASSERT_EQ(c0->FSub.Count(), 1);
  EXPECT_EQ(static_cast<TColumn*>(c0->FSub.GetItem(0))->FWidth, 1);
  // The second item is empty, so its Width keeps the item class's initial value of 64.
  EXPECT_EQ(static_cast<TColumn*>(h.FItems.GetItem(1))->FWidth, 64);  // initial value kept
  EXPECT_EQ(h.FFont.FName, "Arial");
  EXPECT_EQ(h.FFont.FStyle, 0b10);
  // The hex digits pair into bytes across the line break: 01, AB and FF.
  EXPECT_EQ(h.FData, std::string("\x01\xAB\xFF", 3));
  ASSERT_EQ(h.ComponentCount(), 1);
  auto* kid = dynamic_cast<THarnessChild*>(h.Components(0));
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(kid->Name(), "Kid");
  EXPECT_EQ(kid->FExtra, "x");
  EXPECT_EQ(kid->ParentName, "Root");  // told its parent before its name was set
  // Buddy names Kid, whose block comes later, so it can only be set after the whole text has been
  // read.
  EXPECT_EQ(h.FBuddy, kid);            // resolved after the whole text
  EXPECT_EQ(h.LoadedCount, 1);
  EXPECT_EQ(kid->LoadedCount, 1);
  // The loading state is cleared on the root and on the child once the read is over.
  EXPECT_FALSE(h.IsLoading());
  EXPECT_FALSE(kid->IsLoading());
}

TEST_F(DfmReader, TextPiecesJoin) {
  struct Case {
    std::string written, value;
  };
  // #269 and #$10D are the same code unit, 0x10D, once in decimal and once in hex. Adjacent quoted
  // pieces and # codes join without '+', and '+' may join pieces across lines.
  const Case cases[] = {
      {"'It'#39's'", "It's"},
      {"'It''s'", "It's"},
      {"'a'#13#10'b'", "a\r\nb"},
      {"#269", "\xC4\x8D"},
      {"#$10D", "\xC4\x8D"},
      {"#55357#56832", "\xF0\x9F\x98\x80"},  // surrogate pair joined
      {"#55357'x'", "\xEF\xBF\xBDx"},        // a lone surrogate
      {"''", ""},
      {"\n    'ab' +\n    'cd' + #33", "abcd!"},
      {"'\xC4\x8D'", "\xC4\x8D"},  // UTF-8 inside quotes
  };
  for (const Case& c : cases) {
    THarness h(nullptr);
    auto errors = Read(h, "  Caption = " + c.written + "\n");
    EXPECT_TRUE(errors.empty()) << c.written;
    EXPECT_EQ(h.FCaption, c.value) << c.written;
  }
}

// One bad property or block goes to the hook and is skipped; the rest is read.
TEST_F(DfmReader, LenientErrorsGoToTheHook) {
  struct Case {
    std::string line, message;
  };
  // Each case stands between Width = 1 and Caption = 'after', to show that what comes before and
  // after the bad line is still read.
  const Case cases[] = {
      {"Nope = 1", "Property Nope does not exist"},
      {"Font.Nope = 1", "Property Nope does not exist"},
      {"Nope.Name = 1", "Property Nope does not exist"},
      {"Width.Name = 1", "Invalid property path"},
      {"Notes.Lines = ('a')", "Property Lines does not exist"},
      {"Width = 'text'", "Invalid property value"},
      {"Width = 2147483648", "Invalid property value"},
      {"Small = 256", "Invalid property value"},
      {"Small = -1", "Invalid property value"},
      {"Enabled = Maybe", "Invalid property value"},
      {"Align = alMiddle", "Invalid property value"},
      {"Options = [opA, opZ]", "Invalid property value"},
      {"Separator = 'ab'", "Invalid property value"},
      {"Color = clNoSuchColour", "Invalid property value"},
      {"Ratio = 'x'", "Invalid property value"},
      {"Caption = 5", "Invalid property value"},
      {"Items = 5", "Invalid property value"},
      {"Font = 5", "Invalid property value"},
      {"Notes = ('a')", "Invalid property value"},
      {"Computed = 3", "Property is read-only"},
      {"Buddy = Nobody", "Invalid property value"},
  };
  for (const Case& c : cases) {
    THarness h(nullptr);
    auto errors = Read(h, "  Width = 1\n  " + c.line + "\n  Caption = 'after'\n");
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0], c.message) << c.line;
    // The Caption case reports its own line, so "after" is not required there.
    EXPECT_EQ(h.FCaption == "after" || c.line.rfind("Caption", 0) == 0, true) << c.line;
    EXPECT_EQ(h.FWidth, 1) << c.line;
  }
}

TEST_F(DfmReader, UnregisteredClassSkipsItsWholeBlock) {
  THarness h(nullptr);
  // The whole block of the unknown class is skipped, including its Width and the nested Inner,
  // with a single message; C, which follows, is still read.
  auto errors = Read(h,
                     "  object A: THarness\n  end\n"
                     "  object B: TUnregistered\n    Width = 3\n"
                     "    object Inner: THarness\n    end\n  end\n"
                     "  object C: THarness\n    Width = 4\n  end\n");
  ASSERT_EQ(errors, std::vector<std::string>{"Class TUnregistered not found"});
  ASSERT_EQ(h.ComponentCount(), 2);
  EXPECT_EQ(h.Components(0)->Name(), "A");
  EXPECT_EQ(h.Components(1)->Name(), "C");
  EXPECT_EQ(static_cast<THarness*>(h.Components(1))->FWidth, 4);
}

TEST_F(DfmReader, DuplicateNamesAndRefusedParents) {
  THarness h(nullptr);
  // "a" clashes with A because names ignore case, and its block is skipped; Q refuses P as its
  // parent.
  auto errors = Read(h,
                     "  object A: THarness\n  end\n"
                     "  object a: THarness\n    Width = 9\n  end\n"
                     "  object P: TPicky\n    object Q: TPicky\n    end\n  end\n");
  EXPECT_EQ(errors, (std::vector<std::string>{"A component named a already exists",
                                              "Invalid class typecast"}));
  ASSERT_EQ(h.ComponentCount(), 2);  // A and P; Q was created, refused its parent and freed
  EXPECT_EQ(h.Components(1)->Name(), "P");
}

TEST_F(DfmReader, InheritedFillsAnExistingComponent) {
  THarness h(nullptr);
  auto* kid = new THarness(&h);
  kid->SetName("Kid");
  // An inherited block fills the existing Kid instead of creating a component; Ghost has no such
  // component, so nothing is made for it.
  auto errors = Read(h,
                     "  inherited Kid: THarness\n    Width = 8\n  end\n"
                     "  inherited Ghost: THarness\n  end\n");
  EXPECT_EQ(errors, std::vector<std::string>{"Ancestor for 'Ghost' not found"});
  EXPECT_EQ(h.ComponentCount(), 1);
  EXPECT_EQ(kid->FWidth, 8);
}

TEST_F(DfmReader, CollectionsAndListsReplaceButEmptyCollectionKeeps) {
  THarness h(nullptr);
  h.FItems.Add();
  h.FItems.Add();
  h.FNotes = {"old"};
  // An empty "<>" keeps the existing items, while a non-empty collection replaces them all and
  // "()" empties the list.
  Read(h, "  Items = <>\n");
  EXPECT_EQ(h.FItems.Count(), 2);  // "<>" keeps the items
  Read(h, "  Items = <\n    item\n      Title = 'new'\n    end>\n  Notes.Strings = ()\n");
  ASSERT_EQ(h.FItems.Count(), 1);
  EXPECT_EQ(static_cast<TColumn*>(h.FItems.GetItem(0))->FTitle, "new");
  EXPECT_TRUE(h.FNotes.empty());
}

// References are resolved at the end; one held by an item that a later
// collection value replaced is dropped, never set on the freed item.
TEST_F(DfmReader, ReferencesOfReplacedItemsAreDropped) {
  THarness h(nullptr);
  // The first Items value's items hold references to Kid and to Root, but the second Items value
  // replaces those items. Only the reference held by Kid's item, which survives, is set.
  auto errors = Read(h,
                     "  Items = <\n    item\n      Link = Kid\n"
                     "      Sub = <\n        item\n          Link = Root\n        end>\n"
                     "    end>\n"
                     "  Items = <\n    item\n      Title = 'second'\n    end>\n"
                     "  object Kid: THarness\n    Items = <\n      item\n        Link = Root\n"
                     "      end>\n  end\n");
  EXPECT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(h.FItems.Count(), 1);
  auto* item = static_cast<TColumn*>(h.FItems.GetItem(0));
  EXPECT_EQ(item->FTitle, "second");
  EXPECT_EQ(item->FLink, nullptr);
  ASSERT_EQ(h.ComponentCount(), 1);
  auto* kid = static_cast<THarness*>(h.Components(0));
  ASSERT_EQ(kid->FItems.Count(), 1);
  EXPECT_EQ(static_cast<TColumn*>(kid->FItems.GetItem(0))->FLink, &h);
}

TEST_F(DfmReader, ShowErrorsFalseIsSilentAndReadsTheRest) {
  THarness h(nullptr);
  std::vector<std::string> lines = {"object Root: THarness", "  Bogus = 1", "  Width = 3", "end"};
  // With errors not shown, the bad property is skipped silently and the call still reports
  // success.
  EXPECT_TRUE(ds::StringsToComponent(&h, lines, false));
  EXPECT_EQ(h.FWidth, 3);
}

TEST_F(DfmReader, BaseReaderRaisesUnhandledErrors) {
  THarness h(nullptr);
  ds::TReader strict;
  // The base reader turns the unhandled error into EReadError.
  EXPECT_THROW(ds::ReadComponentStrings(&h, {"object R: THarness", "  Bogus = 1", "end"}, strict),
               ds::EReadError);
  // The root leaves the loading state even when the read throws.
  EXPECT_FALSE(h.IsLoading());
}

TEST_F(DfmReader, ErrorBoxHookSeesMessagesOnlyWhenAsked) {
  // The lambda captures nothing, so the messages go to a static vector; it is cleared first
  // because it outlives the test.
  static std::vector<std::string> shown;
  shown.clear();
  ds::SetReaderErrorBox([](const std::string& m) { shown.push_back(m); });
  THarness h(nullptr);
  std::vector<std::string> lines = {"object R: THarness", "  Bogus = 1", "end"};
  ds::StringsToComponent(&h, lines, false);
  EXPECT_TRUE(shown.empty());
  ds::StringsToComponent(&h, lines, true);
  EXPECT_EQ(shown, std::vector<std::string>{"Property Bogus does not exist"});
  // The hook is removed so later tests do not write into this test's vector.
  ds::SetReaderErrorBox(nullptr);
}

// Syntax errors raise "<message> on line <n>" and leave Root as it was.
TEST_F(DfmReader, SyntaxErrors) {
  struct Case {
    std::string text, message;
  };
  // "  Caption = '" is 13 bytes, so with 4090 x's and the closing quote the line is 4104 bytes,
  // over the limit.
  const std::string longLine = "  Caption = '" + std::string(4090, 'x') + "'\n";
  const Case cases[] = {
      {"object R: THarness\n  Width = 1\n  Caption = 'abc\nend\n",
       "Invalid string constant on line 3"},
      {"object R: THarness\n  Width = 1\n", "end expected on line 3"},
      {"", "object expected on line 1"},
      {"thing R: THarness\nend\n", "object expected on line 1"},
      {"object R: THarness\n  Width 1\nend\n", "''='' expected on line 2"},
      {"object R: THarness\n  Width = @\nend\n", "Invalid property value on line 2"},
      {"object R: THarness\n  Options = [opA opB]\nend\n", "'','' expected on line 2"},
      {"object R: THarness\n  Options = [1]\nend\n", "Identifier expected on line 2"},
      {"object R: THarness\n  Data = {ABC}\nend\n", "Invalid binary value on line 2"},
      {"object R: THarness\n  Data = {XY}\nend\n", "Invalid binary value on line 2"},
      {"object R: THarness\n  Caption = 'a' +\n  5\nend\n", "String expected on line 3"},
      {"object R: THarness\n  Width = -\nend\n", "Number expected on line 2"},
      {"object R: THarness\n  Caption = #\nend\n", "Invalid string constant on line 2"},
      {"object R: THarness\n  Caption = #65536\nend\n", "Invalid string constant on line 2"},
      {"object R: THarness\n  Items = <\n    thing\n  >\nend\n", "item expected on line 3"},
      {"object R: THarness\n  object K: THarness\n  end\n  Width = 1\nend\n",
       "end expected on line 4"},
      {"object R: THarness\n" + longLine + "end\n", "Line too long on line 2"},
      {"object R: THarness\n  Width = 99999999999999999999\nend\n",
       "Invalid property value on line 2"},
  };
  for (const Case& c : cases) {
    THarness h(nullptr);
    // A 42 in Width and an empty name show that nothing of the text reached the root before the
    // syntax error.
    h.FWidth = 42;
    try {
      ds::StringsToComponent(&h, rtl::SplitLines(c.text), false);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ds::EParserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
    EXPECT_EQ(h.FWidth, 42) << c.text;
    EXPECT_EQ(h.Name(), "") << c.text;
  }
}

// Lines of up to 4095 bytes are read, whatever ends them; the first longer
// one is reported with its number.
TEST_F(DfmReader, LineLengthLimitOnTheBytes) {
  auto caption = [](size_t lineBytes) {  // a property line of exactly that many bytes
    // "  Caption = '" is 13 bytes and the closing quote 1 more, so a 4095-byte line holds 4081
    // x's; the check after a successful read expects that length.
    return "  Caption = '" + std::string(lineBytes - 14, 'x') + "'";
  };
  struct Case {
    std::string text, message;  // message empty: read
  };
  const Case cases[] = {
      {"object R: THarness\r\n" + caption(4095) + "\r\nend\r\n", ""},
      {"object R: THarness\r" + caption(4095) + "\rend", ""},
      {"object R: THarness\n" + caption(4095) + "\nend", ""},
      {"object R: THarness\r\n\r\n" + caption(4096) + "\r\nend\r\n", "Line too long on line 3"},
      {"object R: THarness\r\r" + caption(4096) + "\rend", "Line too long on line 3"},
      {"object R: THarness\n\n\n" + caption(4096) + "\nend", "Line too long on line 4"},
      {"object R: THarness\nend\n" + std::string(4096, ' '), "Line too long on line 3"},
      {"object R: THarness\r\n  Caption = 'x\xE8'\r\n" + std::string(5000, ' ') + "\r\nend",
       "Line too long on line 3"},
  };
  for (const Case& c : cases) {
    THarness h(nullptr);
    ds::TFormReader r;
    try {
      ds::ReadComponentBytes(&h, c.text, r);
      EXPECT_EQ(c.message, "") << c.text.substr(0, 40);
      EXPECT_EQ(h.FCaption.size(), 4095u - 14u);
    } catch (const ds::EParserError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text.substr(0, 40);
    }
  }
}

TEST_F(DfmReader, BytesWithByteOrderMarks) {
  THarness h(nullptr);
  ds::TFormReader r;
  // After a UTF-8 mark, identifiers may contain non-ASCII bytes.
  ds::ReadComponentBytes(&h, "\xEF\xBB\xBFobject Ko\xC4\x8D: THarness\r\nend\r\n", r);
  EXPECT_EQ(h.Name(), "Ko\xC4\x8D");
  try {
    // A UTF-16 mark is refused.
    ds::ReadComponentBytes(&h, std::string("\xFF\xFEo\0b\0", 6), r);
    ADD_FAILURE();
  } catch (const ds::EParserError& e) {
    EXPECT_STREQ(e.what(), "ANSI or UTF8 encoding expected on line 1");
  }
  // Without the mark the bytes are the 8-bit code page, and identifiers ASCII only.
  ds::ReadComponentBytes(&h, "object K: THarness\r\n  Caption = 'Ko\xE8'\r\nend\r\n", r);
  EXPECT_EQ(h.FCaption, "Ko\xC4\x8D");
  // Without the mark a non-ASCII byte may appear inside a string but not in an identifier.
  EXPECT_THROW(ds::ReadComponentBytes(&h, "object Ko\xE8: THarness\r\nend\r\n", r),
               ds::EParserError);
}

TEST_F(DfmReader, DeepNestingIsRefused) {
  std::string text;
  // 300 nested blocks and 1000 open parentheses both go past the nesting limit and raise a parser
  // error.
  for (int i = 0; i < 300; ++i) text += "object A" + std::to_string(i) + ": THarness\n";
  for (int i = 0; i < 300; ++i) text += "end\n";
  THarness h(nullptr);
  EXPECT_THROW(ds::StringsToComponent(&h, rtl::SplitLines(text), false), ds::EParserError);
  std::string lists = "object R: THarness\n  Notes.Strings = " + std::string(1000, '(') + "\nend\n";
  EXPECT_THROW(ds::StringsToComponent(&h, rtl::SplitLines(lists), false), ds::EParserError);
}

TEST_F(DfmReader, RoundTripIsStable) {
  THarness first(nullptr);
  // A generated text is read, written, read again and written again; the two writings must match
  // line for line.
  ds::StringsToComponent(&first, rtl::SplitLines(harness::MakeHarnessText(20000)), false);
  std::vector<std::string> once, twice;
  ds::ComponentToStrings(&first, once);
  THarness second(nullptr);
  ds::StringsToComponent(&second, once, false);
  ds::ComponentToStrings(&second, twice);
  EXPECT_EQ(once, twice);
  EXPECT_GT(second.ComponentCount(), 10);
}

TEST_F(DfmReader, ByteOrderMarkLeftInTheLinesIsSkipped) {
  THarness h(nullptr);
  // A mark left at the start of the first line is skipped rather than read as part of the keyword.
  ds::StringsToComponent(&h, {"\xEF\xBB\xBFobject R: THarness", "  Width = 2", "end"}, false);
  EXPECT_EQ(h.FWidth, 2);
}

TEST_F(DfmReader, RootKeepsItsClassAndTakesTheName) {
  THarnessChild h(nullptr);
  // The root keeps its own C++ class whatever class the text names; only the name and the
  // properties are taken.
  ds::StringsToComponent(&h, {"object Other: TSomethingElse", "  Extra = 'e'", "end"}, false);
  EXPECT_EQ(h.Name(), "Other");
  EXPECT_EQ(h.FExtra, "e");
}

// The service reads one document per request on many threads at once.
TEST_F(DfmReader, RootsReadOnSeveralThreadsAtOnce) {
  const std::vector<std::string> lines = rtl::SplitLines(harness::MakeHarnessText(30000));
  std::vector<std::string> written(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < written.size(); ++i)
    threads.emplace_back([&, i] {
      THarness root(nullptr);
      ds::StringsToComponent(&root, lines, false);
      written[i] = ds::ComponentToText(&root);
    });
  for (auto& t : threads) t.join();
  // Every thread must produce the same text.
  for (const std::string& w : written) EXPECT_EQ(w, written[0]);
  EXPECT_GT(written[0].size(), 20000u);
}
