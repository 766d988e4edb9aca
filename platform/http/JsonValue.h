#pragma once
// Parsed JSON values for requests: pairs keep their order, the first of two
// equal names wins, and a number keeps the text it was written with.
//
// Memory stays a small multiple of the text whatever its shape: the text is
// checked in one pass without building a node per element. Only the pairs
// of the outermost object are kept (each with its text); nested objects and
// arrays are checked and kept as their kind alone, as they read as empty
// text anyway.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

struct TJsonPair;

class TJsonValue {
 public:
  enum class Kind { Null, False, True, Number, String, Array, Object };

  Kind kind = Kind::Null;
  std::string text;  // string content (UTF-8) or the number's own text
  // Objects' pairs in order and arrays' items; ParseJson fills them for the
  // outermost object only, ParseJsonTree at every level.
  std::vector<TJsonPair> pairs;
  std::vector<TJsonValue> items;

  bool IsObject() const { return kind == Kind::Object; }
  // The first pair of that name (exact, case-sensitive), or nullptr.
  const TJsonValue* Get(std::string_view name) const;
  // A value read as text: string content, number text, "true"/"false";
  // null, objects and arrays read as empty text.
  std::string Value() const;
  // The same text without a copy; valid while this value lives unchanged.
  std::string_view ValueText() const;
};

// One pair of an object: its name and its value.
struct TJsonPair {
  std::string first;
  TJsonValue second;
};

// Deepest nesting accepted.
constexpr size_t kMaxJsonDepth = 512;
// Most pairs the outermost object may hold.
constexpr size_t kMaxJsonPairs = 10000;

// Parses a whole JSON text (UTF-8); nullopt when it is not valid JSON or
// passes the limits above, with `why` (when given) set to the reason:
// empty for text that is not JSON, else a sentence naming the limit.
// Raw control characters inside strings are accepted as themselves; an
// escaped surrogate without its partner reads as U+FFFD.
std::optional<TJsonValue> ParseJson(std::string_view text, std::string* why = nullptr);

// The same text rules with every object and array kept, a node per
// element: for small texts of our own (answers read back), never for a
// request body.
std::optional<TJsonValue> ParseJsonTree(std::string_view text);

}  // namespace json
