#include <gtest/gtest.h>

#include "platform/JsonValue.h"

using json::ParseJson;

TEST(JsonValue, PairsReadAsText) {
  auto v =
      ParseJson(R"({"s":"a\"b","n":5,"f":1.50,"t":true,"x":false,"z":null,"o":{"a":1},"a":[1]})");
  ASSERT_TRUE(v && v->IsObject());
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"s", "a\"b"},  {"n", "5"}, {"f", "1.50"}, {"t", "true"},
               {"x", "false"}, {"z", ""},  {"o", ""},     {"a", ""}};
  for (const auto& c : cases) {
    ASSERT_NE(v->Get(c.name), nullptr) << c.name;
    EXPECT_EQ(v->Get(c.name)->Value(), c.text) << c.name;
  }
  EXPECT_EQ(v->Get("missing"), nullptr);
  EXPECT_EQ(v->Get("S"), nullptr);  // names are case-sensitive
}

TEST(JsonValue, FirstOfEqualNamesWinsAndOrderIsKept) {
  auto v = ParseJson(R"({"b":"1","a":"2","b":"3"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("b")->Value(), "1");
  ASSERT_EQ(v->pairs.size(), 3u);
  EXPECT_EQ(v->pairs[1].first, "a");
}

TEST(JsonValue, RawControlCharactersInsideStringsAreKept) {
  auto v = ParseJson("{\"d\":\"a\tb\r\nc\",\r\n\"e\":\"\\\\\"}\r\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("d")->Value(), "a\tb\r\nc");
  EXPECT_EQ(v->Get("e")->Value(), "\\");
}

TEST(JsonValue, RejectsWhatIsNotJson) {
  for (const char* bad : {"", "plain text", "{\"a\":1", "{\"a\":1} x", "{'a':1}", "{\"a\":01}"})
    EXPECT_FALSE(ParseJson(bad)) << bad;
  EXPECT_FALSE(ParseJson(std::string(100000, '[')));  // deep nesting is refused, not recursed
  auto arr = ParseJson("[1,2]");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->IsObject());
}
