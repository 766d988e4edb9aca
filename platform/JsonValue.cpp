#include "platform/JsonValue.h"

#include <nlohmann/json.hpp>

namespace json {

// A linear scan that returns the first match; Add appends every pair, duplicates included, so the
// first of two equal names wins.
const TJsonValue* TJsonValue::Get(std::string_view name) const {
  for (const auto& p : pairs)
    if (p.first == name) return &p.second;
  return nullptr;
}

std::string TJsonValue::Value() const {
  switch (kind) {
    case Kind::String:
    case Kind::Number:
      return text;
    case Kind::True:
      return "true";
    case Kind::False:
      return "false";
    default:
      return std::string();
  }
}

namespace {

// Builds the tree from nlohmann's SAX events without recursion.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Set by the first value that arrives while no container is open.
  TJsonValue root;

  bool null() override { return Put(TJsonValue::Kind::Null, {}); }
  bool boolean(bool v) override {
    return Put(v ? TJsonValue::Kind::True : TJsonValue::Kind::False, {});
  }
  // Integers are written back from their parsed value, not kept as the source text.
  bool number_integer(number_integer_t v) override {
    return Put(TJsonValue::Kind::Number, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Put(TJsonValue::Kind::Number, std::to_string(v));
  }
  // A float keeps its source text, so 1.50 stays "1.50" rather than being reformatted.
  bool number_float(number_float_t, const string_t& s) override {
    return Put(TJsonValue::Kind::Number, s);
  }
  bool string(string_t& s) override { return Put(TJsonValue::Kind::String, std::move(s)); }
  // Returning false from any handler stops the parse, and sax_parse then reports failure.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(TJsonValue::Kind::Object); }
  // Kept until the next value's Add moves it into the pair.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(TJsonValue::Kind::Array); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Returns where the value now lives, so Open can push it as the new top.
  TJsonValue* Add(TJsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    TJsonValue* top = stack_.back();
    if (top->kind == TJsonValue::Kind::Object) {
      top->pairs.emplace_back(std::move(key_), std::move(v));
      return &top->pairs.back().second;
    }
    top->items.push_back(std::move(v));
    return &top->items.back();
  }
  bool Put(TJsonValue::Kind kind, std::string text) {
    TJsonValue v;
    v.kind = kind;
    v.text = std::move(text);
    Add(std::move(v));
    return true;
  }
  bool Open(TJsonValue::Kind kind) {
    // The stack holds one pointer per open container. When 512 are open, the next start returns
    // false and ParseJson gives nullopt.
    if (stack_.size() >= kMaxJsonDepth) return false;
    TJsonValue v;
    v.kind = kind;
    stack_.push_back(Add(std::move(v)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  // Pointers stay valid: a container only grows while it is the top.
  std::vector<TJsonValue*> stack_;
  std::string key_;
};

// Escapes raw control characters inside string literals, which a strict
// parser refuses but senders of the protocol may write. Returns false (and
// leaves `out` alone) when there is nothing to escape.
bool EscapeRawControls(std::string_view text, std::string& out) {
  // `escaped` marks the character after a backslash, so an escaped quote does not end the string.
  bool inString = false, escaped = false, building = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      } else if (u < 0x20) {
        // At the first control character the untouched prefix is copied once; every later
        // character is appended as it goes.
        if (!building) {
          out.reserve(text.size() + 16);
          out.assign(text.substr(0, i));
          building = true;
        }
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 15];
        // Skips the append below, so the raw byte is not copied as well.
        continue;
      }
    } else if (c == '"') {
      inString = true;
    }
    if (building) out += c;
  }
  return building;
}

}  // namespace

std::optional<TJsonValue> ParseJson(std::string_view text) {
  std::string escaped;
  // The view now points into `escaped`, which lives until the function returns.
  if (EscapeRawControls(text, escaped)) text = escaped;
  TreeBuilder builder;
  // With strict set to true, anything after the top-level value makes the parse fail.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace json
