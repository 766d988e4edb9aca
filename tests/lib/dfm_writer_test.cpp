// Component text writer: golden texts byte for byte.
#include <gtest/gtest.h>

#include <limits>

#include "lib/dsDfmUtils.h"
#include "tests/support/DfmHarness.h"

using harness::TColumn;
using harness::THarness;
using harness::THarnessChild;

namespace {

// Each test calls harness::RegisterHarness through SetUp, so the harness classes are registered
// before any text is written or read back.
class DfmWriter : public ::testing::Test {
 protected:
  void SetUp() override { harness::RegisterHarness(); }
};

// Returns the whole text from ComponentToText, with every line ending in CR LF as the golden
// strings show.
std::string Text(const rtl::TComponent* c) { return ds::ComponentToText(c); }

}  // namespace

// A fresh harness still writes Width, Visible, Separator, Back, an empty Items and Font.Name at
// their initial values, while Count, Enabled and the other unset fields get no line.
TEST_F(DfmWriter, NewObjectWritesOnlyPropertiesWithoutDefault) {
  THarness h(nullptr);
  h.SetName("Root");
  EXPECT_EQ(Text(&h),
            "object Root: THarness\r\n"
            "  Width = 0\r\n"
            "  Visible = False\r\n"
            "  Separator = ';'\r\n"
            "  Back = clBlack\r\n"
            "  Items = <>\r\n"
            "  Font.Name = 'Tahoma'\r\n"
            "end\r\n");
}

// Sets one field of each kind and checks the whole text: properties come in a fixed order, Font's
// sub-properties, Data and Cond follow Items, and the owned child comes last as a nested block two
// spaces deeper.
TEST_F(DfmWriter, EveryPropertyKind) {
  THarness h(nullptr);
  h.SetName("Root");
  h.SetCount(5);
  h.FWidth = -3;
  h.FSmall = 255;
  h.FBig = INT64_C(-9000000000);
  h.FEnabled = false;
  h.FVisible = true;
  // An apostrophe on its own is written as #39, not as a quoted run.
  h.FSeparator = u'\'';
  h.FAlign = harness::alClient;
  // Bits 0 and 2 are set, so the set lists opA and opC; 0b11 on Font.Style gives fsBold and
  // fsItalic the same way.
  h.FOptions = 0b101;
  h.FRatio = 0.5;
  h.FCaption = "It's";
  h.FNotes = {"one", "two"};
  h.FColor = rtl::clNone;
  // 0x123456 has no colour name, so it is written in decimal: 1048576 + 131072 + 12288 + 1024 + 80
  // + 6 = 1193046.
  h.FBack = 0x123456;
  // Hidden gets no line in the expected text even though it is nonzero, while Cond = 4 does.
  h.FHidden = 9;
  h.FCond = 4;
  h.FData = std::string("\x01\xAB", 2);
  h.FFont.FStyle = 0b11;
  h.FFont.FSize = 10;
  // The first column holds one sub-item and the second stays blank; blank items write no Title but
  // still write Visible = True, Separator = #0 and Sub = <>, and each nesting level adds two
  // spaces.
  auto* col = static_cast<TColumn*>(h.FItems.Add());
  col->FTitle = "A";
  col->FSeparator = u',';
  static_cast<TColumn*>(col->FSub.Add())->FWidth = 1;
  h.FItems.Add();
  // The child is owned by the root, so it is written as a nested object after all the root's
  // properties, and Buddy names it as Kid.
  auto* child = new THarnessChild(&h);
  child->SetName("Kid");
  child->FExtra = "x";
  h.SetBuddy(child);
  EXPECT_EQ(Text(&h),
            "object Root: THarness\r\n"
            "  Count = 5\r\n"
            "  Width = -3\r\n"
            "  Small = 255\r\n"
            "  Big = -9000000000\r\n"
            "  Enabled = False\r\n"
            "  Visible = True\r\n"
            "  Separator = #39\r\n"
            "  Align = alClient\r\n"
            "  Options = [opA, opC]\r\n"
            "  Ratio = 0.500000000000000000\r\n"
            "  Caption = 'It'#39's'\r\n"
            "  Notes.Strings = (\r\n"
            "    'one'\r\n"
            "    'two')\r\n"
            "  Color = clNone\r\n"
            "  Back = 1193046\r\n"
            "  Buddy = Kid\r\n"
            "  Items = <\r\n"
            "    item\r\n"
            "      Title = 'A'\r\n"
            "      Visible = True\r\n"
            "      Separator = ','\r\n"
            "      Sub = <\r\n"
            "        item\r\n"
            "          Width = 1\r\n"
            "          Visible = True\r\n"
            "          Separator = #0\r\n"
            "          Sub = <>\r\n"
            "        end>\r\n"
            "    end\r\n"
            "    item\r\n"
            "      Visible = True\r\n"
            "      Separator = #0\r\n"
            "      Sub = <>\r\n"
            "    end>\r\n"
            "  Font.Name = 'Tahoma'\r\n"
            "  Font.Size = 10\r\n"
            "  Font.Style = [fsBold, fsItalic]\r\n"
            "  Data = {01AB}\r\n"
            "  Cond = 4\r\n"
            "  object Kid: THarnessChild\r\n"
            "    Width = 0\r\n"
            "    Visible = False\r\n"
            "    Separator = ';'\r\n"
            "    Back = clBlack\r\n"
            "    Items = <>\r\n"
            "    Font.Name = 'Tahoma'\r\n"
            "    Extra = 'x'\r\n"
            "  end\r\n"
            "end\r\n");
}

// Text values: quoted runs of 32..127 but the apostrophe, "#" for the rest,
// 64 UTF-16 units to a line.
TEST_F(DfmWriter, TextValues) {
  struct Case {
    std::string value, written;
  };
  const std::string a64(64, 'a'), a36(36, 'a');
  // U+010D is one UTF-16 unit, written #269; a character above U+FFFF becomes two numbers; 100
  // letters exceed 64 units, so the value starts on a new line and splits 64 + 36 joined by ' +';
  // in the last case the first line holds 63 letters and one #39, which counts as one unit.
  const Case cases[] = {
      {"It's", "'It'#39's'"},
      {"a\r\nb", "'a'#13#10'b'"},
      {"\xC4\x8D", "#269"},                  // U+010D
      {"\xF0\x9F\x98\x80", "#55357#56832"},  // a surrogate pair
      {"\x7F~", "'\x7F~'"},
      {std::string(64, 'a'), "'" + a64 + "'"},  // 64 fit on the property line
      {std::string(100, 'a'), "\r\n    '" + a64 + "' +\r\n    '" + a36 + "'"},
      {std::string(128, 'a'), "\r\n    '" + a64 + "' +\r\n    '" + a64 + "'"},
      {std::string(63, 'a') + "''", "\r\n    '" + std::string(63, 'a') + "'#39 +\r\n    #39"},
  };
  for (const Case& c : cases) {
    std::string out;
    // With 1 as the third argument, continuation lines are indented by four spaces, as for a
    // property of the root.
    ds::WriteTextValue(out, c.value, 1);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

// ComponentToStrings gives the lines without CR LF; a split value leaves the property line ending
// in '= ' and puts each run on its own line.
TEST_F(DfmWriter, HundredCharactersOnTwoLines) {
  THarness h(nullptr);
  h.SetName("R");
  h.FCaption = std::string(100, 'x');
  std::vector<std::string> lines;
  ds::ComponentToStrings(&h, lines);
  auto it = std::find(lines.begin(), lines.end(), "  Caption = ");
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*(it + 1), "    '" + std::string(64, 'x') + "' +");
  EXPECT_EQ(*(it + 2), "    '" + std::string(36, 'x') + "'");
}

// 33 bytes are more than one 32-byte line, so the hex starts on a new line: 64 digits, then the
// last byte FF with the closing brace; 31 bytes stay on the property line.
TEST_F(DfmWriter, BinaryDataInLinesOf32Bytes) {
  THarness h(nullptr);
  h.FData = std::string(33, '\xFF');
  std::string text = Text(&h);
  EXPECT_NE(text.find("  Data = {\r\n    " + std::string(64, 'F') + "\r\n    FF}\r\n"),
            std::string::npos)
      << text;
  h.FData = std::string(31, '\x0A');
  text = Text(&h);
  std::string digits;
  for (int i = 0; i < 31; ++i) digits += "0A";
  EXPECT_NE(text.find("  Data = {" + digits + "}\r\n"), std::string::npos) << text;
}

// Whole and short values are still padded to all 18 decimals.
TEST_F(DfmWriter, FloatsWithEighteenDecimals) {
  EXPECT_EQ(ds::FloatToDfm(0.5), "0.500000000000000000");
  EXPECT_EQ(ds::FloatToDfm(-2.25), "-2.250000000000000000");
  EXPECT_EQ(ds::FloatToDfm(12345), "12345.000000000000000000");
}

// The value is rounded once to 16 significant digits (never more than 18
// decimals) and padded with zeros to 18 decimals, as the platform's writer
// does: a double's binary tail never shows.
TEST_F(DfmWriter, FloatsRoundedToSixteenSignificantDigits) {
  struct Case {
    double value;
    const char* written;
  };
  // 1/3 keeps 16 significant digits, 0.3333333333333333, padded with 00; 0.00012345678901234567
  // would need 20 decimals for 16 digits, so the 18-decimal cap rounds it to ...346; 1.5e-20
  // rounds to zero and loses its minus sign.
  const Case cases[] = {
      {123.456, "123.456000000000000000"},
      {0.1, "0.100000000000000000"},
      {-0.1, "-0.100000000000000000"},
      {1.0 / 3, "0.333333333333333300"},
      {39542.0 + 23.0 / 24, "39542.958333333340000000"},
      {12345.678901234567, "12345.678901234570000000"},
      {0.0012345678901234567, "0.001234567890123457"},
      {0.00012345678901234567, "0.000123456789012346"},
      {1e-5, "0.000010000000000000"},
      {9.9999999999999999e-4, "0.001000000000000000"},
      {1e20, "100000000000000000000.000000000000000000"},
      {1.5e-20, "0.000000000000000000"},
      {-1.5e-20, "0.000000000000000000"},
      {0.0, "0.000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ds::FloatToDfm(c.value), c.written) << c.value;
  // The largest double is written in full, well inside a line, and not
  // rounded past the largest double, so that it reads back.
  THarness h(nullptr);
  h.FRatio = -std::numeric_limits<double>::max();
  std::string max = ds::FloatToDfm(h.FRatio);
  // The sign, 309 integer digits, then the point and 18 decimals: 1 + 309 + 19 characters.
  EXPECT_EQ(max.size(), 1u + 309u + 19u);
  // rfind from position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(max.rfind("-17976931348623150000", 0), 0u);
  THarness back(nullptr);
  ds::StringsToComponent(&back, rtl::SplitLines(Text(&h)), false);
  EXPECT_DOUBLE_EQ(back.FRatio, -1.797693134862315e308);
}

// A value without a number (NaN, infinity) would make the text unreadable:
// it is left out like a 0.
TEST_F(DfmWriter, FloatsWithoutANumberAreLeftOut) {
  // One harness is reused, each value replacing the last; the written text must parse without
  // throwing.
  THarness h(nullptr);
  for (double v :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    h.FRatio = v;
    std::string text = Text(&h);
    EXPECT_EQ(text.find("Ratio"), std::string::npos) << text;
    THarness back(nullptr);
    EXPECT_NO_THROW(ds::StringsToComponent(&back, rtl::SplitLines(text), false));
  }
}

TEST_F(DfmWriter, ColoursByNameOrNumber) {
  THarness h(nullptr);
  h.FBack = rtl::clBtnFace;
  EXPECT_NE(Text(&h).find("Back = clBtnFace\r\n"), std::string::npos);
  // 0xFF0000AA read as a signed 32-bit number is -(0x100000000 - 0xFF0000AA) = -16777046, written
  // in decimal because no name matches.
  h.FBack = static_cast<rtl::TColor>(0xFF0000AA);  // a system-colour value without a name
  EXPECT_NE(Text(&h).find("Back = -16777046\r\n"), std::string::npos);
  h.FColor = rtl::clBtnFace;  // equal to the declared default
  EXPECT_EQ(Text(&h).find("  Color ="), std::string::npos);
}

// The byte order mark depends on the name: after renaming to Plain the caption still holds U+010D,
// written as #269, and the text starts without the mark.
TEST_F(DfmWriter, NonAsciiNamesPutTheByteOrderMarkFirst) {
  THarness h(nullptr);
  h.SetName("Ko\xC4\x8D");
  h.FCaption = "\xC4\x8D";
  std::string text = Text(&h);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF"
                       "object Ko\xC4\x8D: THarness\r\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Caption = #269"), std::string::npos);
  h.SetName("Plain");
  EXPECT_EQ(Text(&h).rfind("object Plain", 0), 0u);
}

// A root without a name writes only its class, and a reference to a component owned by A rather
// than by the root is written as the path A.B.
TEST_F(DfmWriter, UnnamedRootAndReferencesAcrossOwners) {
  THarness h(nullptr);
  auto* a = new THarness(&h);
  a->SetName("A");
  auto* b = new THarness(a);  // owned by A, not by the root
  b->SetName("B");
  h.SetBuddy(b);
  std::string text = Text(&h);
  EXPECT_EQ(text.rfind("object THarness\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("  Buddy = A.B\r\n"), std::string::npos) << text;
}
