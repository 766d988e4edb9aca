// Translation hooks (inert without a translator), the CRC-32 table and the
// simple encoding's alphabet.
#include <gtest/gtest.h>

#include <set>

#include "lib/SZCRC32.h"
#include "lib/dsSimpleEncode.h"
#include "lib/dsTranslate.h"
#include "tests/support/DfmHarness.h"

namespace {

std::vector<std::string> gVisited;

void Record(ds::TTranslator&, ds::ITranslatable& c) {
  gVisited.push_back(static_cast<ds::TComponentTranslatable&>(c).Component()->Name());
}

}  // namespace

TEST(Translate, HooksDoNothingWithoutAnActiveTranslator) {
  harness::THarness root(nullptr);
  root.SetName("Root");
  (new harness::THarnessChild(&root))->SetName("Kid");
  (new harness::THarness(&root))->SetName("Plain");
  ds::TComponentTranslatable t(&root);
  gVisited.clear();
  ds::RegisterTranslateHandler("THarnessChild", &Record);
  ds::RegisterTranslateHandler("THarness", &Record);
  ds::TranslateOwned(t);  // no translator: returns at once
  EXPECT_TRUE(gVisited.empty());

  ds::TTranslator translator;
  ds::Translator = &translator;
  ds::TranslateOwned(t);  // state not active
  EXPECT_TRUE(gVisited.empty());
  translator.State = ds::TTranslator::Active;
  ds::TranslateOwned(t);  // the component itself, then what it owns, in order
  EXPECT_EQ(gVisited, (std::vector<std::string>{"Root", "Kid", "Plain"}));
  gVisited.clear();
  ds::TranslateControls(t);  // not windowed: only itself
  EXPECT_EQ(gVisited, std::vector<std::string>{"Root"});
  ds::Translator = nullptr;
  ds::TranslateHandlers().clear();
}

TEST(SZCRC32, TableOfTheReflectedPolynomial) {
  EXPECT_EQ(ds::CRC32Table[0], 0u);
  EXPECT_EQ(ds::CRC32Table[1], 0x77073096u);
  EXPECT_EQ(ds::CRC32Table[128], 0xEDB88320u);
  EXPECT_EQ(ds::CRC32Table[255], 0x2D02EF8Du);
  // The table gives the standard check value of "123456789".
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("123456789")) crc = ds::CRC32Table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(SimpleEncode, AlphabetOf64DistinctCharacters) {
  EXPECT_EQ(ds::SimpleEncodeAlphabet.size(), 64u);
  EXPECT_EQ(std::set<char>(ds::SimpleEncodeAlphabet.begin(), ds::SimpleEncodeAlphabet.end()).size(),
            64u);
}
