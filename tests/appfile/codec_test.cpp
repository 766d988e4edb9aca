// The terminal text's item codec, list splitting and the shared routines.
#include <gtest/gtest.h>

#include "appfile/QuillonFile.h"
#include "appfile/TerminalCodec.h"
#include "appfile/UnitRoutines.h"

using namespace appfile;

namespace {

// Writers join code and value with no separator: booleans as 1 or 0, integers in decimal with
// their sign down to INT32_MIN, and an empty string as the code alone.
TEST(ItemCodec, WritersGiveCodeAndValue) {
  EXPECT_EQ(WriteBool("$0052", true), "$00521");
  EXPECT_EQ(WriteBool("$0052", false), "$00520");
  EXPECT_EQ(WriteInteger("$0131", -1), "$0131-1");
  EXPECT_EQ(WriteInteger("$0131", INT32_MIN), "$0131-2147483648");
  EXPECT_EQ(WriteString("$0007", ""), "$0007");
  // A bar inside the value is written as it is.
  EXPECT_EQ(TQuillonFile::WriteString("$0003", "a|b"), "$0003a|b");
}

// Colours are written as signed 32-bit ARGB with alpha FF and the colour's red and blue bytes
// swapped. For example, 0x030201 becomes 0xFF010203, and clBlack becomes 0xFF000000, written as
// -16777216.
TEST(ItemCodec, ColoursTravelAsArgb) {
  struct Case {
    rtl::TColor colour;
    std::string item;
  } cases[] = {
      {rtl::clBlack, "$0005-16777216"},
      {rtl::clWhite, "$0005-1"},
      {rtl::clRed, "$0005-65536"},
      {rtl::clBlue, "$0005" + std::to_string(static_cast<int32_t>(0xFF0000FFu))},
      {0x030201, "$0005" + std::to_string(static_cast<int32_t>(0xFF010203u))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    std::string item = WriteColor("$0005", c.colour);
    EXPECT_EQ(item, c.item);
    // AsColor finds the item anywhere in the list, here after a plain "x", and reverses the
    // conversion exactly.
    EXPECT_EQ(AsColor("$0005", {"x", item}), c.colour);
  }
  // A system colour comes back as the plain colour it stood for.
  std::string window = WriteColor("$0005", rtl::clWindow);
  // clWindow is written as the colour it resolves to, so it reads back as clWhite; with no
  // matching item the result is 0.
  EXPECT_EQ(AsColor("$0005", {window}), rtl::clWhite);
  EXPECT_EQ(AsColor("$0005", {"$0006-1"}), 0) << "no item gives black";
}

// Lookup takes the first item that starts with the code, so "$00021" wins over "$0002x", and plain
// fields such as the name are searched as well. A boolean is true only for the value "1".
TEST(ItemCodec, FirstMatchingItemWinsAndPlainFieldsTakePart) {
  TStrings items{"A", "Newscreen 1", "$00021", "$0002x"};
  EXPECT_TRUE(AsBoolean("$0002", items));
  EXPECT_EQ(AsString("$0002", items), "1");
  EXPECT_EQ(AsString("$0009", items), "");
  EXPECT_FALSE(AsBoolean("$0009", items));
  EXPECT_FALSE(AsBoolean("$0002", {"$0002yes"}));
  EXPECT_FALSE(AsBoolean("$0002", {"$0002"}));
  // A name field that begins with a code is taken for that code's item.
  EXPECT_EQ(AsString("$0001", {"$0001name", "Newscreen 1", "$0001real"}), "name");
  // Codes compare case-sensitively, values are not trimmed.
  EXPECT_EQ(AsString("$0003", {"$0003 x "}), " x ");
}

// AsInteger gives the default for a missing item. Unless the default is -1, it also gives the
// default for a value it cannot parse or one beyond 32 bits. With default -1, an unparsable or
// empty value throws EConvertError instead.
TEST(ItemCodec, IntegerDefaultsAndConversionErrors) {
  TStrings bad{"$0005abc"};
  EXPECT_EQ(AsInteger("$0005", bad, 10), 10);
  EXPECT_EQ(AsInteger("$0005", {}, 10), 10);
  EXPECT_EQ(AsInteger("$0005", {}, -1), -1);
  EXPECT_EQ(AsInteger("$0005", {"$0005-42"}, 10), -42);
  EXPECT_EQ(AsInteger("$0005", {"$00052147483648"}, 7), 7) << "beyond 32 bits";
  try {
    AsInteger("$0005", bad, -1);
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_THROW(AsInteger("$0005", {"$0005"}, -1), rtl::EConvertError);
}

// Without a size, 255 and negative values fall back to 0 while 4 is kept; with the size 3, 2 is
// kept and 4 falls back. A value that is not a number throws, for enumerations and colours alike.
TEST(ItemCodec, EnumerationsStayInTheirRange) {
  EXPECT_EQ(AsEnum("$0010", {"$0010255"}), 0);
  EXPECT_EQ(AsEnum("$0010", {"$0010-3"}), 0);
  EXPECT_EQ(AsEnum("$0010", {"$00104"}), 4);
  EXPECT_EQ(AsEnum("$0010", {}), 0);
  // With the enumeration's size, a value it does not have gives the default.
  EXPECT_EQ(AsEnum("$0010", {"$00104"}, 3), 0);
  EXPECT_EQ(AsEnum("$0010", {"$00102"}, 3), 2);
  EXPECT_THROW(AsEnum("$0010", {"$0010x"}), rtl::EConvertError);
  EXPECT_THROW(AsColor("$0010", {"$0010x"}), rtl::EConvertError);
}

// GetList splits at the separator and keeps spaces. A quote opening a field hides separators until
// the closing quote, and a doubled quote inside stands for one. Text after the closing quote
// becomes a field of its own, an unclosed quote takes the rest, and a quote inside a field is
// literal. A trailing separator adds an empty item, and empty text gives none.
TEST(TextLists, GetListSplitsStrictlyWithQuotes) {
  struct Case {
    std::string text;
    TStrings items;
  } cases[] = {
      {"a;;b;", {"a", "", "b", ""}},
      {"", {}},
      {";a", {"", "a"}},
      {" a ; b", {" a ", " b"}},
      {"\"x;y\";z", {"x;y", "z"}},
      {"\"say \"\"hi\"\"\";z", {"say \"hi\"", "z"}},
      {"\"x;y\"tail;z", {"x;y", "tail", "z"}},
      {"\"open", {"open"}},
      {"a\"b;c", {"a\"b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(GetList(c.text, ';'), c.items) << c.text;
  // With separator '\0' it splits into lines at CR LF, CR or LF, and the final line break adds no
  // empty item.
  EXPECT_EQ(GetList("a\r\nb\rc\nd\r\n", '\0'), (TStrings{"a", "b", "c", "d"}));
}

// SplitAt splits at every separator and takes quotes literally; ";" gives two empty items, but
// empty text gives none.
TEST(TextLists, SplitAtKnowsNoQuotes) {
  struct Case {
    std::string text;
    TStrings items;
  } cases[] = {
      {"a;;b;", {"a", "", "b", ""}},      {"", {}},       {";", {"", ""}},
      {"\"x;y\";z", {"\"x", "y\"", "z"}}, {"\"", {"\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAt(c.text, ';'), c.items) << c.text;
  // The \x01 separator is the one inside the $0111 value of the Split1 line in the data action
  // test.
  EXPECT_EQ(SplitAt("A\x01\"\x01", '\x01'), (TStrings{"A", "\"", ""}));
}

TEST(TextLists, ListItemAndSection) {
  TStrings five{"0", "1", "2", "3", "4"};
  // An index past the end gives the default, while a negative one throws EListError.
  EXPECT_EQ(getListItem(five, 4, "d"), "4");
  EXPECT_EQ(getListItem(five, 5, "d"), "d");
  EXPECT_THROW(getListItem(five, -1, "d"), rtl::EListError);

  // Only lines after the first begin line count, so an earlier end line is ignored. A second begin
  // line inside is dropped rather than returned, and with no end line the rest of the list is
  // taken.
  EXPECT_EQ(GetSection({"x end", "x begin", "1", "x end"}, "x begin", "x end"), TStrings{});
  EXPECT_EQ(GetSection({"x begin", "1", "2"}, "x begin", "x end"), (TStrings{"1", "2"}));
  EXPECT_EQ(GetSection({"a", "x begin", "1", "x begin", "2", "x end", "3"}, "x begin", "x end"),
            (TStrings{"1", "2"}));
  EXPECT_EQ(GetSection({"a", "b"}, "x begin", "x end"), TStrings{});
  EXPECT_EQ(GetSection({" x begin", "1"}, "x begin", "x end"), TStrings{}) << "lines compare whole";
}

// SplitItemLine splits at every bar, but one final bar adds no empty item. So "$00011|" ends the
// list at five items, while "a||b||" keeps one trailing empty item.
TEST(TextLists, ItemLinesSplitAtEveryBar) {
  EXPECT_EQ(SplitItemLine("N|Holde 1"), (TStrings{"N", "Holde 1"}));
  EXPECT_EQ(SplitItemLine("N|T|Input data|Output data|$00011|"),
            (TStrings{"N", "T", "Input data", "Output data", "$00011"}));
  EXPECT_EQ(SplitItemLine("a||b||"), (TStrings{"a", "", "b", ""}));
  EXPECT_EQ(SplitItemLine(""), TStrings{});
  EXPECT_EQ(SplitItemLine("\"q|r\""), (TStrings{"\"q", "r\""})) << "quotes mean nothing here";
}

TEST(UnitRoutines, DelimitedFields) {
  // Fields are numbered from 0, and an index past the last field or below 0 gives "".
  // CountDelimitedFields ignores one trailing separator: "a;b;" has 2 fields, ";" has 1 and ";;"
  // has 2.
  EXPECT_EQ(GetDelimitedField("a;b;c", ';', 1), "b");
  EXPECT_EQ(GetDelimitedField("a;b;c", ';', 2), "c");
  EXPECT_EQ(GetDelimitedField("a;b;c", ';', 3), "");
  EXPECT_EQ(GetDelimitedField("a;b;", ';', 2), "");
  EXPECT_EQ(GetDelimitedField("a;b;", ';', 1), "b");
  EXPECT_EQ(GetDelimitedField("", ';', 0), "");
  EXPECT_EQ(GetDelimitedField("abc", ';', 0), "abc");
  EXPECT_EQ(GetDelimitedField("a;b", ';', -1), "");
  EXPECT_EQ(CountDelimitedFields("", ';'), 0);
  EXPECT_EQ(CountDelimitedFields("abc", ';'), 1);
  EXPECT_EQ(CountDelimitedFields("a;b", ';'), 2);
  EXPECT_EQ(CountDelimitedFields("a;b;", ';'), 2);
  EXPECT_EQ(CountDelimitedFields(";", ';'), 1);
  EXPECT_EQ(CountDelimitedFields(";;", ';'), 2);
}

// SwapRedBlue undoes ColorToARGB's byte order for plain colours. IntToAlignment maps 0, 1 and 2 to
// left, right and centre, and any other value to the given default.
TEST(UnitRoutines, ColoursAlignmentAndFlags) {
  EXPECT_EQ(ColorToARGB(rtl::clBlack), -16777216);
  EXPECT_EQ(ColorToARGB(rtl::clWhite), -1);
  EXPECT_EQ(ColorToARGB(rtl::clRed), -65536);
  EXPECT_EQ(ColorToARGB(rtl::clBlue), static_cast<int32_t>(0xFF0000FFu));
  for (rtl::TColor c : {rtl::clBlack, rtl::clWhite, rtl::clRed, rtl::clBlue, 0x123456})
    EXPECT_EQ(SwapRedBlue(ColorToARGB(c)), c);
  EXPECT_LT(ColorToARGB(rtl::clBtnFace), 0) << "system colours resolve to opaque colours";
  EXPECT_EQ(IntToAlignment(7, taCenter), taCenter);
  EXPECT_EQ(IntToAlignment(1, taCenter), taRightJustify);
  EXPECT_EQ(IntToAlignment(0, taCenter), taLeftJustify);
  EXPECT_EQ(IntToAlignment(2, taLeftJustify), taCenter);
  EXPECT_STREQ(BoolTo01(true), "1");
  EXPECT_STREQ(BoolTo01(false), "0");
}

// Indexes count from 0: 0..25 are one letter, 26 is "AA", and 702 (26 + 676) is "AAA". 1560 is 858
// past 702, and 858 = 1·676 + 7·26 + 0 gives "BHA".
TEST(UnitRoutines, ColumnLetters) {
  std::pair<int, const char*> cases[] = {
      {0, "A"},      {25, "Z"},      {26, "AA"},     {44, "A_S"},  {51, "AZ"},
      {52, "BA"},    {76, "B_Y"},    {701, "ZZ"},    {702, "AAA"}, {1560, "BHA"},
      {1664, "BLA"}, {18277, "ZZZ"}, {18278, "AAAA"}};
  for (auto [index, letters] : cases) EXPECT_EQ(ColumnLetters(index), letters) << index;
}

// A name matches a value equal to it or followed by a dot, case-sensitively, so "Search10" does
// not match "Search1".
TEST(UnitRoutines, NameMatchesAndRenamingRules) {
  EXPECT_TRUE(NameMatches("Search1", "Search1"));
  EXPECT_TRUE(NameMatches("Search1", "Search1.Price"));
  EXPECT_FALSE(NameMatches("Search1", "Search10"));
  EXPECT_FALSE(NameMatches("Search1", "search1"));
  EXPECT_TRUE(NameMatches("", ""));
  EXPECT_TRUE(NameMatches("", ".x"));

  struct Case {
    std::string value, result;
  } renames[] = {{"Search1", "Find1"},
                 {"Search1.Price", "Find1.Price"},
                 {"Search10.Price", "Search10.Price"},
                 {"search1", "search1"}};
  // Only a matching reference's name part is replaced, and any ".Price" after it is kept.
  for (const Case& c : renames) {
    std::string v = c.value;
    RenameReference(v, "Search1", "Find1");
    EXPECT_EQ(v, c.result);
  }
  // Both steps apply to one value, unless the rule stops after the first.
  std::string both = "A";
  // "A" first matches whole and becomes "A.B". The second step then finds the prefix "A." and
  // renames again, giving "A.B.B", while the true flag stops after the first step.
  RenameReference(both, "A", "A.B");
  EXPECT_EQ(both, "A.B.B");
  std::string either = "A";
  RenameReference(either, "A", "A.B", true);
  EXPECT_EQ(either, "A.B");

  using Renames = std::initializer_list<std::pair<std::string, std::string>>;
  // For each prefix in order, a value beginning with the prefix, a dot and the old column, then
  // ending or going on with a dot, gets the column replaced; "Items.PriceList" and
  // "Other.Items.Price" stay. In the second call, "a.csv.Price.Price" becomes "a.csv.Cost.Price"
  // through "a.csv", and then "a.csv.Cost" matches and renames the rest.
  auto expectRenames = [](const TColumnPrefixes& prefixes, Renames cases) {
    for (auto [value, result] : cases) {
      std::string v = value;
      RenameColumnReference(v, prefixes, "Price", "Cost");
      EXPECT_EQ(v, result) << value;
    }
  };
  expectRenames(std::vector<std::string>{"Items", "Search1"},
                {{"Search1.Price", "Search1.Cost"},
                 {"Items.Price", "Items.Cost"},
                 {"Other.Price", "Other.Price"},
                 {"Items.PriceList", "Items.PriceList"},
                 {"Other.Items.Price", "Other.Items.Price"},
                 {"Items.Price.Total", "Items.Cost.Total"}});
  // Prefixes holding dots, and one that only matches once another has
  // renamed the value: they are tried in their order, as a plain walk would.
  expectRenames(std::vector<std::string>{"a.csv", "a.csv.Cost", "a"},
                {{"a.csv.Price", "a.csv.Cost"},
                 {"a.csv.Price.Price", "a.csv.Cost.Cost"},
                 {"a.Price", "a.Cost"},
                 {"a.csv.Cost.Price", "a.csv.Cost.Cost"},
                 {"b.a.csv.Price", "b.a.csv.Price"}});
}

}  // namespace
