/*
 * Checks json::ParseJson and json::ParseJsonTree from platform/JsonValue.h. Outer pairs read as
 * text, with nested containers as empty text. The first of equal names wins. Raw control bytes are
 * kept. Malformed input is refused. Numbers keep their written form. Pair and depth limits report
 * a reason through the optional second argument. The tree form keeps nested items, while the
 * request form keeps only the outermost pairs.
 */
#include <gtest/gtest.h>

#include "platform/JsonValue.h"

using json::ParseJson;

// Strings are unescaped and numbers and literals keep their spelling, while null, "o" and "a" read
// as empty.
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
  // Lookup takes the first "b", but all three pairs stay in the order written.
  auto v = ParseJson(R"({"b":"1","a":"2","b":"3"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("b")->Value(), "1");
  ASSERT_EQ(v->pairs.size(), 3u);
  EXPECT_EQ(v->pairs[1].first, "a");
}

TEST(JsonValue, RawControlCharactersInsideStringsAreKept) {
  // A raw tab, CR and LF inside a string are part of its text; CRLF outside strings is whitespace.
  auto v = ParseJson("{\"d\":\"a\tb\r\nc\",\r\n\"e\":\"\\\\\"}\r\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("d")->Value(), "a\tb\r\nc");
  EXPECT_EQ(v->Get("e")->Value(), "\\");
}

TEST(JsonValue, RejectsWhatIsNotJson) {
  // Each of these must be refused: empty input, bare text, a missing brace, trailing text, single
  // quotes and a leading zero.
  for (const char* bad : {"", "plain text", "{\"a\":1", "{\"a\":1} x", "{'a':1}", "{\"a\":01}"})
    EXPECT_FALSE(ParseJson(bad)) << bad;
  EXPECT_FALSE(ParseJson(std::string(100000, '[')));  // deep nesting is refused, not recursed
  // A top-level array is valid JSON and parses; only IsObject tells it apart from an object.
  auto arr = ParseJson("[1,2]");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->IsObject());
}

TEST(JsonValue, NumbersAndEscapesReadToTheLetter) {
  struct Case {
    std::string json, text;
  } cases[] = {
      // A number reads as the text it was written with.
      {"-0", "-0"},
      {"-0.0", "-0.0"},
      {"1E2", "1E2"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1e999", "1e999"},
      // A NUL stays inside the text, escaped or raw.
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
      {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
      // A surrogate without its partner reads as U+FFFD; a pair is one letter.
      {"\"\\ud800\"", "\xEF\xBF\xBD"},
      {"\"\\udc00x\"", "\xEF\xBF\xBDx"},
      {"\"\\ud800\\u0041\"",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\\ud800\\ud800\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"", "\"\\/\b\f\n\r\t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // A literal inside the array is validated as well, so it must be accepted in both places.
    auto v = ParseJson("{\"v\":" + c.json + ",\"n\":[" + c.json + "]}");
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(v->Get("v")->Value(), c.text) << c.json;
  }
}

TEST(JsonValue, RejectsMalformedStringsAndNumbers) {
  // Bad escapes, invalid raw bytes, incomplete numbers and truncated literals must all be refused.
  for (const std::string bad :
       {"\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xC0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "-", "1.", ".5", "1e", "+1", "tru", "nul"}) {
    EXPECT_FALSE(ParseJson("{\"v\":" + bad + "}")) << bad;
    EXPECT_FALSE(ParseJson("{\"v\":[" + bad + "]}")) << bad;  // nested values are checked too
  }
}

TEST(JsonValue, StructureBeyondTheBudgetIsRefusedWithAReason) {
  // pairs(n) yields n pairs named "0", "1", and so on, each with value 0.
  auto pairs = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return s + "}";
  };
  // Starting why as "x" shows that success resets it to empty.
  std::string why = "x";
  auto v = ParseJson(pairs(json::kMaxJsonPairs), &why);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pairs.size(), json::kMaxJsonPairs);
  EXPECT_EQ(why, "");
  EXPECT_FALSE(ParseJson(pairs(json::kMaxJsonPairs + 1), &why));
  EXPECT_EQ(why, "more than 10000 pairs");

  // The outermost object counts as one level.
  const size_t inner = json::kMaxJsonDepth - 1;
  // 511 brackets plus the outer object reach exactly the 512 levels allowed.
  EXPECT_TRUE(ParseJson("{\"a\":" + std::string(inner, '[') + std::string(inner, ']') + "}", &why));
  EXPECT_FALSE(
      ParseJson("{\"a\":" + std::string(inner + 1, '[') + std::string(inner + 1, ']') + "}", &why));
  EXPECT_EQ(why, "nested deeper than 512");
  // Truncated input fails with no budget reason.
  EXPECT_FALSE(ParseJson("{\"a\":", &why));
  EXPECT_EQ(why, "");  // plain bad JSON has no reason beyond that

  // Elements of nested arrays and objects cost nothing to keep.
  std::string big = "{\"cmd\":\"ping\",\"x\":[";
  // A million small objects are validated; the flat result still holds only two pairs.
  for (int i = 0; i < 1000000; ++i) big += i ? ",{\"k\":[0]}" : "{\"k\":[0]}";
  v = ParseJson(big + "]}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pairs.size(), 2u);
  EXPECT_EQ(v->Get("x")->kind, json::TJsonValue::Kind::Array);
  EXPECT_EQ(v->Get("x")->Value(), "");
}

TEST(JsonValue, TheTreeFormKeepsEveryLevel) {
  const std::string text = R"({"forms":[{"name":"A","n":-0},{"name":"B"}],"o":{"p":[[1]]}})";
  // The tree form keeps array items and nested pairs at every level.
  auto v = json::ParseJsonTree(text);
  ASSERT_TRUE(v);
  const auto* forms = v->Get("forms");
  ASSERT_EQ(forms->items.size(), 2u);
  EXPECT_EQ(forms->items[1].Get("name")->Value(), "B");
  EXPECT_EQ(forms->items[0].Get("n")->Value(), "-0");
  EXPECT_EQ(v->Get("o")->Get("p")->items[0].items[0].Value(), "1");
  // The request form keeps the outermost pairs only.
  auto flat = ParseJson(text);
  ASSERT_TRUE(flat);
  // In the request form, "forms" keeps its Array kind but has no items.
  EXPECT_TRUE(flat->Get("forms")->items.empty());
  EXPECT_EQ(flat->Get("forms")->kind, json::TJsonValue::Kind::Array);
  // 600 levels exceed the depth limit, and the tree form refuses them too.
  EXPECT_FALSE(json::ParseJsonTree(std::string(600, '[') + std::string(600, ']')));
  EXPECT_FALSE(json::ParseJsonTree("[1,]"));
}
