#include "platform/http/JsonValue.h"

#include <utility>

#include "platform/rtl/Rtl.h"

namespace json {

const TJsonValue* TJsonValue::Get(std::string_view name) const {
  for (const auto& p : pairs)
    if (p.first == name) return &p.second;
  return nullptr;
}

std::string_view TJsonValue::ValueText() const {
  switch (kind) {
    case Kind::String:
    case Kind::Number:
      return text;
    case Kind::True:
      return "true";
    case Kind::False:
      return "false";
    default:
      return {};
  }
}

std::string TJsonValue::Value() const { return std::string(ValueText()); }

namespace {

using Kind = TJsonValue::Kind;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the text. Scalars of the outermost level are handed out
// with their text; everything nested is only checked.
class Scanner {
 public:
  Scanner(std::string_view s, bool tree) : s_(s), tree_(tree) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a leading byte-order mark is skipped
  }

  std::optional<TJsonValue> Document() {
    TJsonValue root;
    SkipSpace();
    if (At('{') || (tree_ && At('['))) {
      if (!Container(0, root)) return std::nullopt;
    } else if (!Value(0, root)) {
      return std::nullopt;
    }
    SkipSpace();
    if (i_ != s_.size()) return std::nullopt;
    return root;
  }

  std::string why;

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void SkipSpace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  }

  bool Expect(char c) {
    SkipSpace();
    if (!At(c)) return false;
    ++i_;
    return true;
  }

  // An object or array whose elements are kept: the outermost object, or
  // any container in tree mode. `depth` counts the levels around it.
  bool Container(size_t depth, TJsonValue& v) {
    if (depth >= kMaxJsonDepth) {
      why = "nested deeper than " + std::to_string(kMaxJsonDepth);
      return false;
    }
    const bool object = At('{');
    const char close = object ? '}' : ']';
    v.kind = object ? Kind::Object : Kind::Array;
    ++i_;
    SkipSpace();
    if (At(close)) {
      ++i_;
      return true;
    }
    // Room for a request's usual pairs at once, kept below the size that
    // makes the allocator sort its free lists.
    if (object && !tree_) v.pairs.reserve(8);
    for (;;) {
      TJsonValue item;
      if (object) {
        SkipSpace();
        std::string name;
        if (!At('"') || !String(&name) || !Expect(':')) return false;
        if (!tree_ && v.pairs.size() >= kMaxJsonPairs) {
          why = "more than " + std::to_string(kMaxJsonPairs) + " pairs";
          return false;
        }
        if (!Value(depth + 1, item)) return false;
        v.pairs.push_back({std::move(name), std::move(item)});
      } else {
        if (!Value(depth + 1, item)) return false;
        v.items.push_back(std::move(item));
      }
      SkipSpace();
      if (At(',')) {
        ++i_;
        continue;
      }
      return Expect(close);
    }
  }

  // One value at nesting level `depth`: its kind, and for a string or
  // number its text. Outside tree mode nested containers are only checked,
  // walked without recursion.
  bool Value(size_t depth, TJsonValue& v) {
    SkipSpace();
    if (tree_ && (At('{') || At('['))) return Container(depth, v);
    Kind& kind = v.kind;
    std::string* text = &v.text;
    std::vector<char> open;  // the closing bracket of each open container
    for (;;) {
      SkipSpace();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      Kind k;
      if (c == '{' || c == '[') {
        if (depth + open.size() >= kMaxJsonDepth) {
          why = "nested deeper than " + std::to_string(kMaxJsonDepth);
          return false;
        }
        k = c == '{' ? Kind::Object : Kind::Array;
        const char close = c == '{' ? '}' : ']';
        ++i_;
        SkipSpace();
        if (open.empty()) kind = k;
        if (At(close)) {
          ++i_;
        } else {
          open.push_back(close);
          if (close == '}' && !Key()) return false;
          continue;
        }
      } else {
        std::string* out = open.empty() ? text : nullptr;
        if (c == '"') {
          k = Kind::String;
          if (!String(out)) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          k = Kind::Number;
          if (!Number(out)) return false;
        } else if (Word("true")) {
          k = Kind::True;
        } else if (Word("false")) {
          k = Kind::False;
        } else if (Word("null")) {
          k = Kind::Null;
        } else {
          return false;
        }
        if (open.empty()) kind = k;
      }
      // After a value: close what ends here, then go on with the next one.
      for (;;) {
        if (open.empty()) return true;
        SkipSpace();
        if (At(',')) {
          ++i_;
          if (open.back() == '}' && !Key()) return false;
          break;
        }
        if (!At(open.back())) return false;
        ++i_;
        open.pop_back();
      }
    }
  }

  // A nested object's "name": (checked, not kept).
  bool Key() {
    SkipSpace();
    return At('"') && String(nullptr) && Expect(':');
  }

  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Digits() {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // A number as written; `out` gets its text unchanged ("-0", "1.50").
  bool Number(std::string* out) {
    const size_t start = i_;
    if (At('-')) ++i_;
    if (At('0')) {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (At('.')) {
      ++i_;
      if (!Digits()) return false;
    }
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!Digits()) return false;
    }
    if (out) out->assign(s_, start, i_ - start);
    return true;
  }

  // Four hex digits after "\u" at `at`; -1 when they are not.
  long Hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int d = HexDigit(s_[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // The length of the well-formed UTF-8 sequence at i_, or 0.
  size_t Utf8Length() const {
    const auto b = [&](size_t k) {
      return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0u;
    };
    const unsigned c = b(0);
    const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  // Where the rest of a string literal from `at` ends: its closing quote,
  // or the end of the text.
  size_t LiteralEnd(size_t at) const {
    for (; at < s_.size(); ++at) {
      if (s_[at] == '\\')
        ++at;
      else if (s_[at] == '"')
        return at;
    }
    return s_.size();
  }

  // A string literal at i_; its content goes to `out` when given.
  bool String(std::string* out) {
    ++i_;  // the opening quote
    size_t run = i_;
    bool reserved = false;
    const auto flush = [&] {
      if (out) out->append(s_, run, i_ - run);
    };
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        flush();
        ++i_;
        return true;
      }
      if (c < 0x80 && c != '\\') {
        ++i_;  // raw control characters included
        continue;
      }
      if (c >= 0x80) {
        const size_t n = Utf8Length();
        if (n == 0) return false;
        i_ += n;
        continue;
      }
      // At the first escape the content's room is taken at once: it is
      // never longer than the literal, and never copied while it grows.
      if (out && !reserved) {
        out->reserve(out->size() + LiteralEnd(i_) - run);
        reserved = true;
      }
      flush();
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      i_ += 2;
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = e;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          long cp = Hex4(i_);
          if (cp < 0) return false;
          i_ += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const long low = Hex4(i_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i_ += 6;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a surrogate without its partner
          if (out) *out += rtl::CodePointToUtf8(static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
      if (plain && out) *out += plain;
      run = i_;
    }
  }

  std::string_view s_;
  const bool tree_;
  size_t i_ = 0;
};

}  // namespace

std::optional<TJsonValue> ParseJson(std::string_view text, std::string* why) {
  Scanner scanner(text, false);
  auto value = scanner.Document();
  if (why) *why = value ? std::string() : scanner.why;
  return value;
}

std::optional<TJsonValue> ParseJsonTree(std::string_view text) {
  return Scanner(text, true).Document();
}

}  // namespace json
