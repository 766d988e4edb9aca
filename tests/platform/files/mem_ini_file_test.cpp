/*
 * Checks TMemIniFile, an in-memory store of sections and keys. It covers typed writes and reads,
 * names matched without regard to case that keep the spelling of their first write, and defaults
 * for missing or unparsable values. It also covers removal, and entries without a value, which
 * lookups skip.
 */
#include <gtest/gtest.h>

#include "platform/files/MemIniFile.h"

using namespace platform;
using Strings = std::vector<std::string>;

TEST(MemIniFile, ReadsAndWritesTypedValues) {
  TMemIniFile ini;
  ini.WriteString("Data.csv", "Checksum", "ABC");
  // Other case reaches the section made by the first write, so ReadSections later lists one
  // section, spelled "Data.csv".
  ini.WriteInteger("data.CSV", "Count", -12);
  ini.WriteBool("Other", "On", true);
  ini.WriteString("DATA.CSV", "checksum", "DEF");  // same key, other case
  EXPECT_EQ(ini.ReadSections(), (Strings{"Data.csv", "Other"}));
  EXPECT_EQ(ini.ReadSection("data.csv"), (Strings{"Checksum", "Count"}));
  EXPECT_EQ(ini.ReadString("Data.csv", "CHECKSUM", ""), "DEF");
  EXPECT_EQ(ini.ReadInteger("Data.csv", "Count", 0), -12);
  EXPECT_EQ(ini.ReadInteger("Data.csv", "Checksum", 7), 7);  // not a number
  EXPECT_TRUE(ini.ReadBool("Other", "On", false));
  EXPECT_TRUE(ini.ReadBool("Other", "Missing", true));
  EXPECT_EQ(ini.ReadString("Missing", "Checksum", "d"), "d");

  ini.WriteString("Hex", "A", "0x1F");
  ini.WriteString("Hex", "B", "$10");
  ini.WriteString("Hex", "C", "0");
  // Both the 0x and the $ prefix read as hexadecimal: 0x1F gives 31 and $10 gives 16.
  EXPECT_EQ(ini.ReadInteger("Hex", "A", 0), 31);
  EXPECT_EQ(ini.ReadInteger("Hex", "B", 0), 16);
  EXPECT_FALSE(ini.ReadBool("Hex", "C", true));
}

TEST(MemIniFile, ExistenceAndRemoval) {
  TMemIniFile ini;
  ini.WriteString("A", "k1", "1");
  ini.WriteString("A", "k2", "2");
  ini.WriteString("B", "k", "3");
  EXPECT_TRUE(ini.SectionExists("a"));
  EXPECT_TRUE(ini.ValueExists("A", "K2"));
  EXPECT_FALSE(ini.ValueExists("A", "k3"));
  EXPECT_FALSE(ini.ValueExists("C", "k"));
  ini.DeleteKey("a", "K1");
  EXPECT_EQ(ini.ReadSection("A"), (Strings{"k2"}));
  ini.EraseSection("b");
  EXPECT_EQ(ini.ReadSections(), (Strings{"A"}));
  ini.DeleteKey("none", "x");
  ini.EraseSection("none");
  ini.Clear();
  EXPECT_TRUE(ini.ReadSections().empty());
}

TEST(MemIniFile, LinesWithoutValueAreNotKeys) {
  TMemIniFile ini;
  // An entry flagged false stands for a line with no value. Lookups must skip it, and a later
  // write of the same key adds a second entry instead of reusing it, so the count becomes 2.
  ini.AddSection("A").entries.push_back({"junk", "", false});
  EXPECT_FALSE(ini.ValueExists("A", "junk"));
  EXPECT_TRUE(ini.ReadSection("A").empty());
  ini.WriteString("A", "junk", "v");
  EXPECT_EQ(ini.Sections()[0].entries.size(), 2u);
  EXPECT_EQ(ini.ReadString("A", "junk", ""), "v");
}
