#pragma once
// Parsed JSON values for requests: pairs keep their order, the first of two
// equal names wins, and a number keeps the text it was written with.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

class TJsonValue {
 public:
  enum class Kind { Null, False, True, Number, String, Array, Object };

  Kind kind = Kind::Null;
  std::string text;  // string content (UTF-8) or the number's own text
  std::vector<std::pair<std::string, TJsonValue>> pairs;  // objects, in order
  std::vector<TJsonValue> items;                          // arrays

  bool IsObject() const { return kind == Kind::Object; }
  // The first pair of that name (exact, case-sensitive), or nullptr.
  const TJsonValue* Get(std::string_view name) const;
  // A value read as text: string content, number text, "true"/"false";
  // null, objects and arrays read as empty text.
  std::string Value() const;
};

// Deepest nesting accepted; deeper input is refused as not parseable.
constexpr size_t kMaxJsonDepth = 512;

// Parses a whole JSON text (UTF-8); nullopt when it is not valid JSON.
// Raw control characters inside strings are accepted as themselves.
std::optional<TJsonValue> ParseJson(std::string_view text);

}  // namespace json
