/*
 * Tests two parsers: json::ParseJson, the request form, which keeps only the outermost pairs, and
 * json::ParseJsonTree, which keeps every level. Each pair's Value() is its text: strings
 * unescaped, numbers and literals as written, and null, arrays and objects empty. Malformed input
 * is refused. Limits on pair count and depth also set an optional reason string. A seeded
 * generator builds random documents together with the text each outer pair must read as, then
 * damages them one byte at a time. Both parsers must then agree on whether to accept and on what
 * they read.
 */
#include <gtest/gtest.h>

#include "platform/http/JsonValue.h"

using json::ParseJson;

// One pair of each value kind shows how a kind becomes text; the null, object and array cases
// expect empty text.
TEST(JsonValue, PairsReadAsText) {
  auto v =
      ParseJson(R"({"s":"a\"b","n":5,"f":1.50,"t":true,"x":false,"z":null,"o":{"a":1},"a":[1]})");
  ASSERT_TRUE(v && v->IsObject());
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"s", "a\"b"},  {"n", "5"}, {"f", "1.50"}, {"t", "true"},
               {"x", "false"}, {"z", ""},  {"o", ""},     {"a", ""}};
  // ASSERT_NE stops a case before Value() is called on a null pointer for a missing name.
  for (const auto& c : cases) {
    ASSERT_NE(v->Get(c.name), nullptr) << c.name;
    EXPECT_EQ(v->Get(c.name)->Value(), c.text) << c.name;
  }
  EXPECT_EQ(v->Get("missing"), nullptr);
  EXPECT_EQ(v->Get("S"), nullptr);  // names are case-sensitive
}

// The document has three pairs and "b" appears twice.
TEST(JsonValue, FirstOfEqualNamesWinsAndOrderIsKept) {
  auto v = ParseJson(R"({"b":"1","a":"2","b":"3"})");
  ASSERT_TRUE(v);
  // Get returns the earlier "b", so "1" rather than "3"; the later pair is kept, not dropped.
  EXPECT_EQ(v->Get("b")->Value(), "1");
  ASSERT_EQ(v->pairs.size(), 3u);
  EXPECT_EQ(v->pairs[1].first, "a");
}

TEST(JsonValue, RawControlCharactersInsideStringsAreKept) {
  // A raw tab, CR and LF sit inside the "d" string and must be kept as bytes. CRLF also appears
  // between tokens and after the closing brace, where it is plain whitespace. The "e" string is an
  // escaped backslash that reads as one backslash.
  auto v = ParseJson("{\"d\":\"a\tb\r\nc\",\r\n\"e\":\"\\\\\"}\r\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("d")->Value(), "a\tb\r\nc");
  EXPECT_EQ(v->Get("e")->Value(), "\\");
}

TEST(JsonValue, RejectsWhatIsNotJson) {
  // The cases are empty input, bare words, an unclosed object, text after the object, single
  // quotes and a number with a leading zero.
  for (const char* bad : {"", "plain text", "{\"a\":1", "{\"a\":1} x", "{'a':1}", "{\"a\":01}"})
    EXPECT_FALSE(ParseJson(bad)) << bad;
  EXPECT_FALSE(ParseJson(std::string(100000, '[')));  // deep nesting is refused, not recursed
  // A top-level array parses, but IsObject is false, so callers check IsObject before relying on
  // pairs.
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
    // Each literal goes in twice. As the value of "v" its text is checked; inside the array under
    // "n" it is only validated, so a refusal in either place fails the ASSERT.
    auto v = ParseJson("{\"v\":" + c.json + ",\"n\":[" + c.json + "]}");
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(v->Get("v")->Value(), c.text) << c.json;
  }
}

// A long string with escapes is read into room taken once: its text never
// holds more than the literal, wherever the escapes lie.
TEST(JsonValue, ALongStringWithEscapesIsReadInOnePiece) {
  // Each run is 1 << 20 bytes, so each literal is over a megabyte long.
  const std::string run(1 << 20, 'a');
  struct Case {
    std::string literal, text;
  } cases[] = {
      {run + "\\n", run + "\n"},
      {"\\n" + run, "\n" + run},
      {run + "\\u20ac" + run, run + "\xE2\x82\xAC" + run},
      {run + "\\\"" + run + "\\t", run + "\"" + run + "\t"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson("{\"v\":\"" + c.literal + "\",\"w\":1}");
    ASSERT_TRUE(v);
    // The test reads the stored string itself, not a copy from Value(), so that its capacity can
    // be checked.
    const std::string& text = v->Get("v")->text;
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.capacity(), c.literal.size()) << c.literal.size();
  }
}

TEST(JsonValue, RejectsMalformedStringsAndNumbers) {
  for (const std::string bad :
       {"\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xC0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "-", "1.", ".5", "1e", "+1", "tru", "nul"}) {
    EXPECT_FALSE(ParseJson("{\"v\":" + bad + "}")) << bad;
    EXPECT_FALSE(ParseJson("{\"v\":[" + bad + "]}")) << bad;  // nested values are checked too
  }
}

TEST(JsonValue, StructureBeyondTheBudgetIsRefusedWithAReason) {
  // This builds an object of n pairs named by index, each with value 0; for example, pairs(2)
  // yields {"0":0,"1":0}.
  auto pairs = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return s + "}";
  };
  // why starts non-empty, so the next check shows that a successful parse clears it.
  std::string why = "x";
  auto v = ParseJson(pairs(json::kMaxJsonPairs), &why);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pairs.size(), json::kMaxJsonPairs);
  EXPECT_EQ(why, "");
  EXPECT_FALSE(ParseJson(pairs(json::kMaxJsonPairs + 1), &why));
  EXPECT_EQ(why, "more than 10000 pairs");

  // The outermost object counts as one level.
  const size_t inner = json::kMaxJsonDepth - 1;
  // With a depth limit of 512, as the reason text shows, 511 brackets inside the outer object make
  // exactly 512 levels and are accepted. One more bracket is refused.
  EXPECT_TRUE(ParseJson("{\"a\":" + std::string(inner, '[') + std::string(inner, ']') + "}", &why));
  EXPECT_FALSE(
      ParseJson("{\"a\":" + std::string(inner + 1, '[') + std::string(inner + 1, ']') + "}", &why));
  EXPECT_EQ(why, "nested deeper than 512");
  EXPECT_FALSE(ParseJson("{\"a\":", &why));
  EXPECT_EQ(why, "");  // plain bad JSON has no reason beyond that

  // Elements of nested arrays and objects cost nothing to keep.
  std::string big = "{\"cmd\":\"ping\",\"x\":[";
  // The input is roughly ten megabytes, all of it validated, yet the request form stores only the
  // two outer pairs.
  for (int i = 0; i < 1000000; ++i) big += i ? ",{\"k\":[0]}" : "{\"k\":[0]}";
  v = ParseJson(big + "]}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pairs.size(), 2u);
  EXPECT_EQ(v->Get("x")->kind, json::TJsonValue::Kind::Array);
  EXPECT_EQ(v->Get("x")->Value(), "");
}

TEST(JsonValue, TheTreeFormKeepsEveryLevel) {
  const std::string text = R"({"forms":[{"name":"A","n":-0},{"name":"B"}],"o":{"p":[[1]]}})";
  // The tree form fills items for arrays and pairs for nested objects at every depth.
  auto v = json::ParseJsonTree(text);
  ASSERT_TRUE(v);
  const auto* forms = v->Get("forms");
  ASSERT_EQ(forms->items.size(), 2u);
  EXPECT_EQ(forms->items[1].Get("name")->Value(), "B");
  EXPECT_EQ(forms->items[0].Get("n")->Value(), "-0");
  // The path goes object "o", then pair "p", then the first item of an array inside an array.
  EXPECT_EQ(v->Get("o")->Get("p")->items[0].items[0].Value(), "1");
  // The request form keeps the outermost pairs only.
  auto flat = ParseJson(text);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->Get("forms")->items.empty());
  EXPECT_EQ(flat->Get("forms")->kind, json::TJsonValue::Kind::Array);
  // 600 levels is over the depth limit in the tree form as well.
  EXPECT_FALSE(json::ParseJsonTree(std::string(600, '[') + std::string(600, ']')));
  // A trailing comma is refused.
  EXPECT_FALSE(json::ParseJsonTree("[1,]"));
}

namespace {

// Random JSON documents with the text each outermost pair must read as.
class JsonGenerator {
 public:
  // A fixed seed fixes the whole sequence, so every run builds the same documents and a failure
  // repeats.
  explicit JsonGenerator(uint32_t seed) : seed_(seed) {}

  // This is a linear congruential step, wrapping modulo 2^32 through uint32 overflow. It keeps
  // bits 16–30 (0..32767) and reduces them mod n; n must be non-zero.
  uint32_t Next(uint32_t n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return ((seed_ >> 16) & 0x7FFF) % n;
  }

  std::string Space() {
    // Two of the six entries are empty, so "no whitespace" comes up a third of the time.
    static const char* kSpace[] = {"", "", " ", "\r\n", "\t", "\n  "};
    return kSpace[Next(6)];
  }

  // A value as JSON text; `text` gets what it reads as.
  std::string Value(int depth, std::string& text) {
    static const char* kNumbers[] = {"0", "-0", "12", "-3.50", "1E2", "6.02e+23", "-1e-7", "1e999"};
    // Below depth 5, all eight cases are possible. At depth 5, only scalars (cases 0–5) are
    // chosen, so nesting stops there.
    switch (Next(depth < 5 ? 8 : 6)) {
      case 0:
        text = "";
        return "null";
      case 1:
        text = "true";
        return "true";
      case 2:
        text = "false";
        return "false";
      case 3:
        // The numbers are kept as written, including 1e999, which is beyond double range.
        text = kNumbers[Next(8)];
        return text;
      case 4:
      case 5:
        // Cases 4 and 5 both give strings, so a string is twice as likely as any other scalar.
        return String(text);
      case 6: {
        std::string json = "[" + Space();
        // Zero to three elements are built, so empty arrays occur. Nested texts are ignored
        // because only outer pairs are compared.
        for (uint32_t n = Next(4), i = 0; i < n; ++i) {
          std::string ignored;
          json += (i ? "," : "") + Space() + Value(depth + 1, ignored) + Space();
        }
        text = "";
        return json + "]";
      }
      default: {
        std::string json = "{" + Space();
        for (uint32_t n = Next(4), i = 0; i < n; ++i) {
          std::string name, ignored;
          json += (i ? "," : "") + Space() + String(name) + Space() + ":" + Space() +
                  Value(depth + 1, ignored) + Space();
        }
        text = "";
        return json + "}";
      }
    }
  }

  // A string literal mixing plain letters, escapes, UTF-8 and raw controls.
  std::string String(std::string& text) {
    struct Piece {
      const char* json;
      const char* text;
    };
    // Each piece pairs a literal with the text it reads as. The pieces mix escapes, raw multi-byte
    // letters, a raw tab, a lone surrogate and a surrogate pair.
    static const Piece kPieces[] = {
        {"a", "a"},
        {"Zz", "Zz"},
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\/", "/"},
        {"\\n", "\n"},
        {"\\t", "\t"},
        {"\\u00e9", "\xC3\xA9"},
        {"\xC4\x8D", "\xC4\x8D"},
        {"\\ud800", "\xEF\xBF\xBD"},
        {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {"\t", "\t"},
        {"\\u0041", "A"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    std::string json = "\"";
    text.clear();
    // Zero to four pieces are used, so empty strings occur, and names may be empty or may repeat
    // within an object.
    for (uint32_t n = Next(5), i = 0; i < n; ++i) {
      const Piece& p = kPieces[Next(sizeof kPieces / sizeof kPieces[0])];
      json += p.json;
      text += p.text;
    }
    return json + "\"";
  }

 private:
  uint32_t seed_;
};

// The outermost pairs as (name, text), or nullopt when not parsed.
std::optional<std::vector<std::pair<std::string, std::string>>> Pairs(
    const std::optional<json::TJsonValue>& v) {
  // nullopt marks a refused document, so a failed parse never compares equal to an empty object.
  if (!v) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  // Each pair is compared through Value(), so the flat form, which drops nested items, and the
  // tree form compare alike.
  for (const auto& p : v->pairs) out.emplace_back(p.first, p.second.Value());
  return out;
}

}  // namespace

TEST(JsonValue, RandomDocumentsReadAsWrittenAndBothFormsAgreeOnDamagedOnes) {
  JsonGenerator gen(20261212);
  for (int doc = 0; doc < 2000; ++doc) {
    std::string json = "{" + gen.Space();
    std::vector<std::pair<std::string, std::string>> expected;
    // Zero to five outer pairs are built; a duplicate name still yields its own expected entry,
    // because all pairs are kept in order.
    for (uint32_t n = gen.Next(6), i = 0; i < n; ++i) {
      std::string name, text;
      const std::string key = gen.String(name);
      json += (i ? "," : "") + gen.Space() + key + gen.Space() + ":" + gen.Space() +
              gen.Value(0, text) + gen.Space();
      expected.emplace_back(name, text);
    }
    json += "}" + gen.Space();
    ASSERT_EQ(Pairs(ParseJson(json)), expected) << json;
    ASSERT_EQ(Pairs(json::ParseJsonTree(json)), expected) << json;

    // One byte changed, dropped or added: the request form and the tree
    // form accept and read exactly the same.
    for (int m = 0; m < 10; ++m) {
      std::string damaged = json;
      // The document is always at least "{}", so Next never gets zero. at is below the size, so an
      // insertion never lands after the last byte.
      const size_t at = gen.Next(static_cast<uint32_t>(damaged.size()));
      // Most of these bytes carry meaning in JSON syntax, so the damage tends to create near-valid
      // tokens that the parsers must judge.
      static const char kBytes[] = "{}[]\",:\\u0eE-.+ \x01\xC3\x80tfn";
      // The - 1 keeps the string's terminating NUL out of the choices.
      const char byte = kBytes[gen.Next(sizeof kBytes - 1)];
      switch (gen.Next(3)) {
        case 0:
          damaged[at] = byte;
          break;
        case 1:
          damaged.erase(at, 1);
          break;
        default:
          damaged.insert(at, 1, byte);
      }
      // A damaged document may still be valid. Only accepting versus refusing, and the outer
      // texts, must match.
      EXPECT_EQ(Pairs(ParseJson(damaged)), Pairs(json::ParseJsonTree(damaged))) << damaged;
    }
  }
}
