// Recursive-descent parser of the component text form.
#include "lib/dsDfmParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "platform/rtl/Cp1250.h"

namespace ds {

std::string_view TDfmTextStore::Keep(std::string_view s) {
  constexpr size_t kBlock = 64 * 1024;
  if (s.empty()) return {};
  if (s.size() > left_) {
    const size_t size = s.size() > kBlock / 4 ? s.size() : kBlock;
    blocks_.push_back(std::make_unique<char[]>(size));
    char* block = blocks_.back().get();
    if (size != kBlock) {  // a large text gets a block of its own
      std::memcpy(block, s.data(), s.size());
      return {block, s.size()};
    }
    free_ = block;
    left_ = size;
  }
  char* at = free_;
  std::memcpy(at, s.data(), s.size());
  free_ += s.size();
  left_ -= s.size();
  return {at, s.size()};
}

namespace {

// Character classes, one table lookup per byte.
enum : uint8_t { kLetter = 1, kDigit = 2, kHigh = 4, kBlank = 8, kLineEnd = 16 };
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  t['_'] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  for (int c = 1; c <= 32; ++c) t[c] = kBlank;
  t['\r'] = t['\n'] = kBlank | kLineEnd;
  return t;
}();
inline bool IsDigit(unsigned char c) { return kClass[c] & kDigit; }
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// How many of the eight bytes of x, in memory order, are zero before the
// first that is not (x is not 0).
inline size_t LeadingZeroBytes(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(x)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(x)) / 8;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += rtl::CodePointToUtf8(cp);
  }
}

// The first line longer than kMaxLineBytes in `t`, whose first line is
// number `line`; 0 when every line fits.
int FirstLongLine(std::string_view t, int line) {
  size_t start = 0;
  // One byte; true when it ends a line that is too long.
  auto step = [&](size_t i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c != '\n' && c != '\r') return false;
    if (c == '\n' && i > 0 && t[i - 1] == '\r') {  // the LF of a CR LF
      start = i + 1;
      return false;
    }
    if (i - start > kMaxLineBytes) return true;
    ++line;
    start = i + 1;
    return false;
  };
  // Eight bytes at a time: a word without a byte below 14 holds no line end.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if (((w - kOnes * 14) & ~w & kHighs) == 0) continue;
    for (size_t k = i; k < i + 8; ++k)
      if (step(k)) return line;
  }
  for (; i < t.size(); ++i)
    if (step(i)) return line;
  return t.size() - start > kMaxLineBytes ? line : 0;
}

// The nodes of the lists being parsed, stacked across nesting levels; a
// finished list moves to the tree's array as one range.
template <class T>
class TStack {
 public:
  size_t Mark() const { return v_.size(); }
  std::vector<T>& Base() { return v_; }
  void Push(const T& e) { v_.push_back(e); }
  TDfmRange Take(size_t mark, std::vector<T>& out) {
    const TDfmRange r{static_cast<uint32_t>(out.size()), static_cast<uint32_t>(v_.size() - mark)};
    out.insert(out.end(), v_.begin() + static_cast<std::ptrdiff_t>(mark), v_.end());
    v_.resize(mark);
    return r;
  }

 private:
  std::vector<T> v_;
};

// Compares an identifier with a lower-case keyword without regard to case.
bool Is(std::string_view word, std::string_view kw) {
  if (word.size() != kw.size()) return false;
  for (size_t i = 0; i < kw.size(); ++i)
    if ((static_cast<unsigned char>(word[i]) | 0x20) != static_cast<unsigned char>(kw[i]))
      return false;
  return true;
}

class Parser {
 public:
  // cp1250: the bytes of quoted pieces are the 8-bit code page, decoded to
  // UTF-8 as they are read.
  Parser(std::string_view text, bool utf8Idents, bool cp1250)
      : t_(text),
        cp1250_(cp1250),
        identStart_(utf8Idents ? kLetter | kHigh : kLetter),
        identChar_(identStart_ | kDigit) {
    // Room for a typical text, so the arrays rarely move while they grow.
    auto room = [&](size_t bytesPer) { return std::min<size_t>(t_.size() / bytesPer, 1 << 22); };
    tree_.props.reserve(room(24));
    tree_.itemProps.reserve(room(128));
    tree_.objects.reserve(room(512));
    tree_.values.reserve(room(256));
    tree_.names.reserve(room(256));
  }

  TDfmTree Run() {
    TDfmObject root;
    ParseObject(root, 0);
    // The lines after the root block are checked too.
    if (int bad = FirstLongLine(t_.substr(lineStart_), line_)) TooLong(bad);
    tree_.objects.push_back(root);
    return std::move(tree_);
  }

 private:
  [[noreturn]] static void TooLong(int line) {
    throw EParserError("Line too long on line " + std::to_string(line));
  }
  // A line too long anywhere in the text is reported before any other error.
  [[noreturn]] void Fail(const std::string& msg) {
    if (int bad = FirstLongLine(t_, 1)) TooLong(bad);
    throw EParserError(msg + " on line " + std::to_string(line_));
  }
  [[noreturn]] void Expected(char c) { Fail(std::string("''") + c + "'' expected"); }

  bool AtEnd() const { return p_ >= t_.size(); }
  unsigned char Peek() const { return AtEnd() ? 0 : static_cast<unsigned char>(t_[p_]); }

  // Skips characters 1 to 32 and checks the length of each line it ends.
  void SkipBlanks() {
    const char* d = t_.data();
    const size_t n = t_.size();
    size_t q = p_;
    while (q < n) {
      // Runs of spaces (indentation) eight bytes at a time.
      if (q + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, d + q, 8);
        const uint64_t other = w ^ 0x2020202020202020ull;
        if (other == 0) {
          q += 8;
          continue;
        }
        q += LeadingZeroBytes(other);
      }
      const unsigned char c = d[q];
      const uint8_t k = kClass[c];
      if (!(k & kBlank)) break;
      if (k & kLineEnd) {
        if (q - lineStart_ > kMaxLineBytes) TooLong(line_);
        ++line_;
        if (c == '\r' && q + 1 < n && d[q + 1] == '\n') ++q;
        lineStart_ = q + 1;
      }
      ++q;
    }
    p_ = q;
  }

  bool IdentStart(unsigned char c) const { return kClass[c] & identStart_; }
  bool IdentChar(unsigned char c) const { return kClass[c] & identChar_; }

  // One identifier, or several joined by "." when dotted. `known` is the
  // length of a word at the position that PeekWord has already scanned.
  std::string_view ReadIdent(bool dotted, std::string_view known = {}) {
    const char* d = t_.data();
    const size_t n = t_.size(), start = p_;
    size_t q = p_;
    if (!known.empty() && IdentStart(known[0])) {
      q += known.size();
    } else {
      if (q >= n || !IdentStart(d[q])) Fail("Identifier expected");
      ++q;
      while (q < n && IdentChar(d[q])) ++q;
    }
    while (dotted && q < n && d[q] == '.') {
      ++q;
      if (q >= n || !IdentStart(d[q])) Fail("Identifier expected");
      ++q;
      while (q < n && IdentChar(d[q])) ++q;
    }
    p_ = q;
    return t_.substr(start, q - start);
  }

  // Reads a keyword-sized word without consuming it.
  std::string_view PeekWord() const {
    const char* d = t_.data();
    const size_t n = t_.size();
    size_t q = p_;
    while (q < n && IdentChar(d[q])) ++q;
    return t_.substr(p_, q - p_);
  }

  static bool IsHeader(std::string_view w) {
    return Is(w, "object") || Is(w, "inherited") || Is(w, "inline");
  }

  void Enter(int depth) {
    if (depth > kMaxNesting) Fail("Invalid property value");
  }

  int64_t ReadPlainInteger() {
    SkipBlanks();
    TDfmValue v;
    if (!ReadNumber(v) || v.kind != TDfmValue::vInteger) Fail("Number expected");
    return v.i;
  }

  void ParseObject(TDfmObject& obj, int depth) {
    Enter(depth);
    SkipBlanks();
    obj.line = line_;
    std::string_view kw = PeekWord();
    if (Is(kw, "object"))
      obj.kind = TDfmObject::okObject;
    else if (Is(kw, "inherited"))
      obj.kind = TDfmObject::okInherited;
    else if (Is(kw, "inline"))
      obj.kind = TDfmObject::okInline;
    else
      Fail("object expected");
    p_ += kw.size();
    SkipBlanks();
    std::string_view first = ReadIdent(false);
    SkipBlanks();
    if (Peek() == ':') {
      ++p_;
      SkipBlanks();
      obj.name = first;
      obj.className = ReadIdent(false);
      SkipBlanks();
    } else {
      obj.className = first;
    }
    if (Peek() == '[') {
      ++p_;
      obj.hasPosition = true;
      obj.position = ReadPlainInteger();
      SkipBlanks();
      if (Peek() != ']') Expected(']');
      ++p_;
    }
    bool inChildren = false;
    // An object's properties come before its children: they go straight to
    // the tree as one range.
    const size_t childMark = objects_.Mark();
    obj.props.first = static_cast<uint32_t>(tree_.props.size());
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Fail("end expected");
      std::string_view w = PeekWord();
      if (Is(w, "end")) {
        p_ += w.size();
        obj.children = objects_.Take(childMark, tree_.objects);
        return;
      }
      if (IsHeader(w)) {
        inChildren = true;
        TDfmObject child;
        ParseObject(child, depth + 1);
        objects_.Push(child);
        continue;
      }
      if (inChildren) Fail("end expected");
      ParseProperty(tree_.props, depth, w);
      ++obj.props.count;
    }
  }

  // Adds one property to `into`; `word` is the one PeekWord found at its
  // start. Its value may add more properties there first, so the property
  // is found again by its index.
  void ParseProperty(std::vector<TDfmProperty>& into, int depth, std::string_view word) {
    const size_t at = into.size();
    TDfmProperty& prop = into.emplace_back();
    prop.line = line_;
    prop.name = ReadIdent(true, word);
    SkipBlanks();
    if (Peek() != '=') Expected('=');
    ++p_;
    SkipBlanks();
    TDfmValue v;
    ParseValue(v, depth + 1);
    into[at].value = v;
  }

  void ParseValue(TDfmValue& v, int depth) {
    Enter(depth);
    v.line = line_;
    unsigned char c = Peek();
    if (c == '-' || c == '$' || IsDigit(c)) {
      if (!ReadNumber(v)) Fail("Number expected");
    } else if (c == '\'' || c == '#') {
      v.kind = TDfmValue::vString;
      const size_t start = p_;
      scratch_.clear();
      bool plain = ReadString(scratch_);
      for (;;) {
        // Every caller skips blanks after a value, so they stay skipped.
        SkipBlanks();
        if (Peek() != '+') break;
        ++p_;
        SkipBlanks();
        if (Peek() != '\'' && Peek() != '#') Fail("String expected");
        ReadString(scratch_);
        plain = false;
      }
      // One quoted piece as written is a view into the text.
      v.s = plain ? t_.substr(start + 1, scratch_.size()) : tree_.store.Keep(scratch_);
    } else if (IdentStart(c)) {
      v.kind = TDfmValue::vIdent;
      v.s = ReadIdent(true);
    } else if (c == '[') {
      ++p_;
      v.kind = TDfmValue::vSet;
      SkipBlanks();
      if (Peek() == ']') {
        ++p_;
        return;
      }
      const size_t mark = names_.Mark();
      for (;;) {
        SkipBlanks();
        names_.Push(ReadIdent(false));
        SkipBlanks();
        if (Peek() == ']') {
          ++p_;
          v.members = names_.Take(mark, tree_.names);
          return;
        }
        if (Peek() != ',') Expected(',');
        ++p_;
      }
    } else if (c == '(') {
      ++p_;
      v.kind = TDfmValue::vList;
      const size_t mark = values_.Mark();
      for (;;) {
        SkipBlanks();
        if (Peek() == ')') {
          ++p_;
          v.members = values_.Take(mark, tree_.values);
          return;
        }
        if (AtEnd()) Expected(')');
        TDfmValue e;
        ParseValue(e, depth + 1);
        values_.Push(e);
      }
    } else if (c == '{') {
      ++p_;
      v.kind = TDfmValue::vBinary;
      scratch_.clear();
      int hi = -1;
      for (;;) {
        SkipBlanks();
        if (AtEnd()) Fail("Invalid binary value");
        unsigned char d = t_[p_++];
        if (d == '}') break;
        int h = HexValue(d);
        if (h < 0) Fail("Invalid binary value");
        if (hi < 0) {
          hi = h;
        } else {
          scratch_ += static_cast<char>(hi * 16 + h);
          hi = -1;
        }
      }
      if (hi >= 0) Fail("Invalid binary value");
      v.s = tree_.store.Keep(scratch_);
    } else if (c == '<') {
      ++p_;
      v.kind = TDfmValue::vCollection;
      const size_t mark = items_.Mark();
      for (;;) {
        SkipBlanks();
        if (Peek() == '>') {
          ++p_;
          v.members = items_.Take(mark, tree_.items);
          return;
        }
        std::string_view w = PeekWord();
        if (!Is(w, "item")) Fail("item expected");
        TDfmItem item;
        item.line = line_;
        p_ += w.size();
        SkipBlanks();
        if (Peek() == '[') {
          ++p_;
          item.hasOrder = true;
          item.order = ReadPlainInteger();
          SkipBlanks();
          if (Peek() != ']') Expected(']');
          ++p_;
        }
        const size_t propMark = props_.Mark();
        for (;;) {
          SkipBlanks();
          if (AtEnd()) Fail("end expected");
          std::string_view e = PeekWord();
          if (Is(e, "end")) {
            p_ += e.size();
            break;
          }
          ParseProperty(props_.Base(), depth + 1, e);
        }
        item.props = props_.Take(propMark, tree_.itemProps);
        items_.Push(item);
      }
    } else {
      Fail("Invalid property value");
    }
  }

  // Integer ("-", decimal; "$" hex) or floating-point number with an
  // optional suffix. False when no digit follows.
  bool ReadNumber(TDfmValue& v) {
    const char* d = t_.data();
    const size_t n = t_.size(), start = p_;
    size_t q = p_;
    auto at = [&](size_t i) { return i < n ? static_cast<unsigned char>(d[i]) : 0; };
    auto digits = [&] {
      while (q < n && IsDigit(d[q])) ++q;
    };
    if (at(q) == '$') {
      ++q;
      uint64_t u = 0;
      int count = 0;
      for (int h; (h = HexValue(at(q))) >= 0; ++q) {
        u = u * 16 + static_cast<uint64_t>(h);
        if (++count > 16) {
          p_ = q + 1;
          Fail("Invalid property value");
        }
      }
      p_ = q;
      if (count == 0) return false;
      v.kind = TDfmValue::vInteger;
      v.i = static_cast<int64_t>(u);
      return true;
    }
    if (at(q) == '-') ++q;
    if (!IsDigit(at(q))) {
      p_ = q;
      return false;
    }
    digits();
    bool isFloat = false;
    if (at(q) == '.') {
      isFloat = true;
      ++q;
      digits();
    }
    if (at(q) == 'e' || at(q) == 'E') {
      size_t e = q + 1;
      if (at(e) == '+' || at(e) == '-') ++e;
      if (IsDigit(at(e))) {
        isFloat = true;
        q = e;
        digits();
      }
    }
    p_ = q;
    std::string_view num = t_.substr(start, p_ - start);
    if (!isFloat) {
      v.kind = TDfmValue::vInteger;
      auto r = std::from_chars(num.data(), num.data() + num.size(), v.i);
      if (r.ec != std::errc()) Fail("Invalid property value");
      return true;
    }
    v.kind = TDfmValue::vFloat;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v.f);
    if (r.ec != std::errc()) Fail("Invalid property value");
    unsigned char s = Peek();
    if (s == 'S' || s == 's' || s == 'C' || s == 'c' || s == 'D' || s == 'd' || s == 'F' ||
        s == 'f') {
      v.suffix = static_cast<char>(s & ~0x20);
      ++p_;
    }
    return true;
  }

  // Quoted and "#" pieces written next to each other, appended as UTF-8;
  // "#" codes are UTF-16 units, and a surrogate pair is joined. True when
  // the pieces were one quoted piece whose bytes were appended unchanged.
  bool ReadString(std::string& out) {
    char16_t pendingHigh = 0;
    auto flushHigh = [&] {
      if (pendingHigh) AppendUtf8(out, 0xFFFD);
      pendingHigh = 0;
    };
    bool nonAscii = false, escaped = false;
    int quoted = 0, coded = 0;
    size_t begin = out.size();
    for (;;) {
      unsigned char c = Peek();
      if (c == '\'') {
        ++quoted;
        flushHigh();
        ++p_;
        for (;;) {
          if (AtEnd()) Fail("Invalid string constant");
          unsigned char d = t_[p_];
          if (d == '\r' || d == '\n') Fail("Invalid string constant");
          if (d == '\'') {
            if (p_ + 1 < t_.size() && t_[p_ + 1] == '\'') {
              out += '\'';
              p_ += 2;
              escaped = true;
              continue;
            }
            ++p_;
            break;
          }
          // Copy a run of ordinary bytes at once.
          size_t q = p_;
          bool high = false;
          while (q < t_.size() && t_[q] != '\'' && t_[q] != '\r' && t_[q] != '\n') {
            if (static_cast<unsigned char>(t_[q]) >= 0x80) high = true;
            ++q;
          }
          if (high && cp1250_)
            out += platform::Cp1250ToUtf8(t_.substr(p_, q - p_));
          else
            out.append(t_.data() + p_, q - p_);
          nonAscii |= high;
          p_ = q;
        }
      } else if (c == '#') {
        ++coded;
        ++p_;
        uint32_t code = 0;
        int n = 0;
        if (Peek() == '$') {
          ++p_;
          while (HexValue(Peek()) >= 0) {
            code = code * 16 + static_cast<uint32_t>(HexValue(Peek()));
            ++p_;
            if (++n > 4) Fail("Invalid string constant");
          }
        } else {
          while (IsDigit(Peek())) {
            code = code * 10 + (Peek() - '0');
            ++p_;
            if (++n > 5 || code > 0xFFFF) Fail("Invalid string constant");
          }
        }
        if (n == 0) Fail("Invalid string constant");
        char16_t u = static_cast<char16_t>(code);
        if (u >= 0xD800 && u <= 0xDBFF) {
          flushHigh();
          pendingHigh = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          if (pendingHigh) {
            AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
            pendingHigh = 0;
          } else {
            AppendUtf8(out, 0xFFFD);
          }
        } else {
          flushHigh();
          AppendUtf8(out, u);
        }
      } else {
        break;
      }
    }
    flushHigh();
    if (nonAscii) {
      // Quoted bytes must be valid UTF-8; anything else becomes U+FFFD.
      std::string tail = out.substr(begin);
      out.resize(begin);
      out += rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(tail));
    }
    return quoted == 1 && coded == 0 && !escaped && !nonAscii;
  }

  std::string_view t_;
  bool cp1250_;
  uint8_t identStart_, identChar_;  // classes an identifier starts with, goes on with
  size_t p_ = 0, lineStart_ = 0;
  int line_ = 1;
  TDfmTree tree_;
  std::string scratch_;
  TStack<TDfmProperty> props_;
  TStack<TDfmObject> objects_;
  TStack<TDfmItem> items_;
  TStack<TDfmValue> values_;
  TStack<std::string_view> names_;
};

}  // namespace

TDfmTree ParseComponentText(std::string_view text, bool utf8Idents) {
  return Parser(text, utf8Idents, false).Run();
}

TDfmTree ParseComponentBytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return ParseComponentText(bytes.substr(3), true);
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF"))
    throw EParserError("ANSI or UTF8 encoding expected on line 1");
  return Parser(bytes, false, true).Run();
}

}  // namespace ds
