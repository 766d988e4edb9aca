// The component text scanner against a plain reference: a byte-at-a-time
// recursive-descent parser that keeps no views and allocates freely. Both
// describe what they read in one canonical form (or give the error); the
// two must agree on every input, cut or mutated, and on the edges of names,
// numbers, lines and blanks. Then what the views and the reader's lookup
// cache make newly possible to get wrong.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <random>

#include "lib/dsDfmUtils.h"
#include "platform/rtl/Cp1250.h"
#include "tests/support/DfmHarness.h"

namespace {

// Printable ASCII is kept; every other byte, the double quote and the backslash become \xHH. For
// example a"b becomes "a\x22b", so two descriptions are equal only when their bytes are.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 32 || c >= 127 || c == '"' || c == '\\') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Number(int64_t i) { return std::to_string(i); }
std::string Number(double f) {
  char b[64];
  // %a prints the exact binary value in hex, for example 0.25 as 0x1p-2, so the two parsers'
  // doubles are compared bit for bit and not after rounding.
  std::snprintf(b, sizeof b, "%a", f);
  return b;
}

// --- the reference -----------------------------------------------------------

class Reference {
 public:
  // Only a view of the text is kept, so the text must outlive Run.
  Reference(std::string_view text, bool utf8) : t_(text), utf8_(utf8) {}

  // The canonical description, or "error: <message>".
  std::string Run() {
    try {
      // Line lengths are checked before parsing, so a long line anywhere wins over a syntax error
      // on an earlier line.
      if (int bad = LongLine()) return "error: Line too long on line " + std::to_string(bad);
      Object(0);
      return out_;
    } catch (const ds::EParserError& e) {
      return std::string("error: ") + e.what();
    }
  }

 private:
  int LongLine() const {
    int line = 1;
    size_t start = 0;
    for (size_t i = 0; i < t_.size(); ++i) {
      if (t_[i] != '\r' && t_[i] != '\n') continue;
      if (t_[i] == '\n' && i > 0 && t_[i - 1] == '\r') {
        start = i + 1;
        continue;
      }
      if (i - start > ds::kMaxLineBytes) return line;
      ++line;
      start = i + 1;
    }
    // The last line has no break after it, so it is measured here.
    return t_.size() - start > ds::kMaxLineBytes ? line : 0;
  }
  [[noreturn]] void Fail(const std::string& m) {
    throw ds::EParserError(m + " on line " + std::to_string(line_));
  }
  // Gives 0 at the end of the text, a byte that no rule accepts.
  unsigned char Peek() const { return p_ < t_.size() ? t_[p_] : 0; }
  static bool Alpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
  static int Hex(unsigned char c) {
    if (Digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Bytes of 0x80 and above count as letters only in UTF-8 mode.
  bool IdStart(unsigned char c) const { return Alpha(c) || (utf8_ && c >= 0x80); }
  bool IdChar(unsigned char c) const { return IdStart(c) || Digit(c); }
  void Blanks() {
    while (p_ < t_.size()) {
      unsigned char c = t_[p_];
      // Bytes 1 to 32 are blanks; byte 0 and anything above 32 end the run.
      if (c == 0 || c > 32) return;
      if (c == '\n') ++line_;
      // A CR counts a line and swallows an LF right after it, so CRLF counts once.
      if (c == '\r') {
        ++line_;
        if (p_ + 1 < t_.size() && t_[p_ + 1] == '\n') ++p_;
      }
      ++p_;
    }
  }
  // With dotted set, "A.B.C" is one name. A dot must be followed by a letter, so "A." fails, and
  // digits may follow a letter but never start a name.
  std::string Ident(bool dotted) {
    if (!IdStart(Peek())) Fail("Identifier expected");
    size_t start = p_;
    for (;;) {
      while (p_ < t_.size() && IdChar(t_[p_])) ++p_;
      if (!dotted || Peek() != '.') break;
      ++p_;
      if (!IdStart(Peek())) Fail("Identifier expected");
    }
    return std::string(t_.substr(start, p_ - start));
  }
  // Looks at the identifier run ahead without moving; it is empty when there is none, and is used
  // to test for keywords.
  std::string Word() const {
    size_t q = p_;
    while (q < t_.size() && IdChar(t_[q])) ++q;
    return std::string(t_.substr(p_, q - p_));
  }
  static bool Is(const std::string& w, std::string_view kw) { return rtl::SameText(w, kw); }
  std::string At() const { return " @" + std::to_string(line_); }

  void Object(int depth) {
    // Going too deep fails with "Invalid property value".
    if (depth > ds::kMaxNesting) Fail("Invalid property value");
    Blanks();
    std::string head = "O" + At();
    std::string kw = Word();
    // The keyword is matched without regard to case and written in lower case.
    if (!Is(kw, "object") && !Is(kw, "inherited") && !Is(kw, "inline")) Fail("object expected");
    head += " " + rtl::LowerCase(kw);
    p_ += kw.size();
    Blanks();
    std::string first = Ident(false), name;
    Blanks();
    // Without a colon the one word read is the class and the name stays empty, so "inline Other"
    // is written as "inline :Other".
    if (Peek() == ':') {
      ++p_;
      Blanks();
      name = first;
      first = Ident(false);
      Blanks();
    }
    out_ += head + " " + name + ":" + first;
    Position();
    out_ += "\n";
    bool children = false;
    for (;;) {
      Blanks();
      // Running out of text inside a block gives "end expected" on the current line.
      if (p_ >= t_.size()) Fail("end expected");
      std::string w = Word();
      if (Is(w, "end")) {
        p_ += w.size();
        out_ += "E\n";
        return;
      }
      if (Is(w, "object") || Is(w, "inherited") || Is(w, "inline")) {
        children = true;
        Object(depth + 1);
        continue;
      }
      // Properties must come before any child block; a property after a child gives "end
      // expected".
      if (children) Fail("end expected");
      Property(depth);
    }
  }
  void Property(int depth) {
    // The line is taken before the name, where the property starts.
    std::string line = At();
    std::string name = Ident(true);
    Blanks();
    if (Peek() != '=') Fail("''='' expected");
    ++p_;
    Blanks();
    out_ += "P" + line + " " + name + " = ";
    Value(depth + 1);
    out_ += "\n";
  }
  // An optional " [" number "]" after a block header or "item".
  void Position() {
    if (Peek() != '[') return;
    ++p_;
    out_ += " [" + std::to_string(PlainInteger()) + "]";
    Blanks();
    if (Peek() != ']') Fail("'']'' expected");
    ++p_;
  }
  int64_t PlainInteger() {
    Blanks();
    std::string v;
    if (!Num(v) || v[0] != 'I') Fail("Number expected");
    // Num gives "I <digits>" here; find returns npos when no space follows, and substr then takes
    // the rest, so "I -1" yields -1.
    return std::stoll(v.substr(2, v.find(' ', 2) - 2));
  }
  void Value(int depth) {
    if (depth > ds::kMaxNesting) Fail("Invalid property value");
    const std::string line = At();
    unsigned char c = Peek();
    std::string v;
    // A lone "-" or "$" is not a number and fails with "Number expected".
    if (c == '-' || c == '$' || Digit(c)) {
      if (!Num(v)) Fail("Number expected");
      out_ += v + line;
    } else if (c == '\'' || c == '#') {
      Str(v);
      for (;;) {
        // Looks past blanks for '+'; when there is none, the look is undone so that the position
        // and line count are as they were before it.
        size_t save = p_;
        int saveLine = line_;
        Blanks();
        if (Peek() != '+') {
          p_ = save;
          line_ = saveLine;
          break;
        }
        ++p_;
        Blanks();
        // After '+' another string piece must follow, so 'a' + 5 gives "String expected".
        if (Peek() != '\'' && Peek() != '#') Fail("String expected");
        Str(v);
      }
      // The joined value is tagged with the line where it began, even when its pieces span several
      // lines.
      out_ += "S " + Quote(v) + line;
    } else if (IdStart(c)) {
      out_ += "D " + Ident(true) + line;
    } else if (c == '[') {
      ++p_;
      out_ += "[";
      Blanks();
      // "[ ]" is an empty set. Members are separated by commas, so "[a b]" fails with "','
      // expected" and "[1]" with "Identifier expected".
      if (Peek() != ']') {
        for (;;) {
          Blanks();
          out_ += Ident(false) + ",";
          Blanks();
          if (Peek() == ']') break;
          if (Peek() != ',') Fail("'','' expected");
          ++p_;
        }
      }
      ++p_;
      out_ += "]" + line;
    } else if (c == '(') {
      ++p_;
      out_ += "(";
      for (;;) {
        Blanks();
        if (Peek() == ')') break;
        // An unclosed list at the end of the text gives "')' expected"; each element is followed
        // by a space in the description.
        if (p_ >= t_.size()) Fail("'')'' expected");
        Value(depth + 1);
        out_ += " ";
      }
      ++p_;
      out_ += ")" + line;
    } else if (c == '{') {
      ++p_;
      // hi holds the first digit of a pair until the second arrives. Blanks may come between
      // digits, so "{ 0 A }" gives the single byte 0x0A, while an odd count such as "{0}" fails.
      int hi = -1;
      for (;;) {
        Blanks();
        if (p_ >= t_.size()) Fail("Invalid binary value");
        unsigned char d = t_[p_++];
        if (d == '}') break;
        int h = Hex(d);
        if (h < 0) Fail("Invalid binary value");
        if (hi < 0) {
          hi = h;
        } else {
          v += static_cast<char>(hi * 16 + h);
          hi = -1;
        }
      }
      if (hi >= 0) Fail("Invalid binary value");
      out_ += "B " + Quote(v) + line;
    } else if (c == '<') {
      ++p_;
      // A collection is tagged with its line right after '<', and nothing follows '>'.
      out_ += "<" + line + "\n";
      for (;;) {
        Blanks();
        if (Peek() == '>') break;
        std::string w = Word();
        // The whole word must be "item", so "itemX" gives "item expected".
        if (!Is(w, "item")) Fail("item expected");
        out_ += "item" + At();
        p_ += w.size();
        Blanks();
        Position();
        out_ += "\n";
        for (;;) {
          Blanks();
          if (p_ >= t_.size()) Fail("end expected");
          std::string e = Word();
          if (Is(e, "end")) {
            p_ += e.size();
            break;
          }
          Property(depth + 1);
        }
        out_ += "end\n";
      }
      ++p_;
      out_ += ">";
    } else {
      Fail("Invalid property value");
    }
  }
  bool Num(std::string& v) {
    size_t start = p_;
    // Hex takes up to 16 digits, and a 17th fails; the value is cast to int64, so
    // $FFFFFFFFFFFFFFFF is -1.
    if (Peek() == '$') {
      ++p_;
      uint64_t u = 0;
      int n = 0;
      while (Hex(Peek()) >= 0) {
        u = u * 16 + static_cast<uint64_t>(Hex(Peek()));
        ++p_;
        if (++n > 16) Fail("Invalid property value");
      }
      if (n == 0) return false;
      v = "I " + Number(static_cast<int64_t>(u));
      return true;
    }
    // An exponent counts only when a digit follows it: for "1e" or "1e+" the position goes back to
    // the 'e' and the number is the integer 1. "1." is a float, while ".5" is not a number at all.
    if (Peek() == '-') ++p_;
    if (!Digit(Peek())) return false;
    while (Digit(Peek())) ++p_;
    bool isFloat = false;
    if (Peek() == '.') {
      isFloat = true;
      ++p_;
      while (Digit(Peek())) ++p_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      size_t save = p_;
      ++p_;
      if (Peek() == '+' || Peek() == '-') ++p_;
      if (Digit(Peek())) {
        isFloat = true;
        while (Digit(Peek())) ++p_;
      } else {
        p_ = save;
      }
    }
    const std::string num(t_.substr(start, p_ - start));
    if (!isFloat) {
      int64_t i = 0;
      auto r = std::from_chars(num.data(), num.data() + num.size(), i);
      // A decimal integer outside int64, such as 9223372036854775808, fails with "Invalid property
      // value".
      if (r.ec != std::errc()) Fail("Invalid property value");
      v = "I " + Number(i);
      return true;
    }
    double f = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), f);
    // A double out of range, such as 1e309, fails in the same way.
    if (r.ec != std::errc()) Fail("Invalid property value");
    v = "F " + Number(f);
    // Clearing bit 0x20 folds lower case to upper case, so 1.5s carries the suffix S. Only floats
    // take a suffix, which leaves the 'd' of "12d" unread.
    unsigned char s = Peek() & ~0x20;
    if (s == 'S' || s == 'C' || s == 'D' || s == 'F') {
      v += static_cast<char>(s);
      ++p_;
    }
    return true;
  }
  // Quoted pieces and # codes follow each other with no '+'. '' inside quotes is one quote, and a
  // quoted piece cannot cross a line break. #n takes up to 5 decimal digits no greater than
  // 0xFFFF, and #$n up to 4 hex digits.
  void Str(std::string& out) {
    char16_t high = 0;
    // A high surrogate still waiting when anything other than a low surrogate comes is written as
    // U+FFFD.
    auto flush = [&] {
      if (high) out += rtl::CodePointToUtf8(0xFFFD);
      high = 0;
    };
    bool nonAscii = false;
    size_t begin = out.size();
    for (;;) {
      unsigned char c = Peek();
      if (c == '\'') {
        flush();
        ++p_;
        for (;;) {
          if (p_ >= t_.size()) Fail("Invalid string constant");
          unsigned char d = t_[p_];
          if (d == '\r' || d == '\n') Fail("Invalid string constant");
          if (d == '\'') {
            if (p_ + 1 < t_.size() && t_[p_ + 1] == '\'') {
              out += '\'';
              p_ += 2;
              continue;
            }
            ++p_;
            break;
          }
          if (d >= 0x80) nonAscii = true;
          out += static_cast<char>(d);
          ++p_;
        }
      } else if (c == '#') {
        ++p_;
        uint32_t code = 0;
        int n = 0;
        if (Peek() == '$') {
          ++p_;
          while (Hex(Peek()) >= 0) {
            code = code * 16 + static_cast<uint32_t>(Hex(Peek()));
            ++p_;
            if (++n > 4) Fail("Invalid string constant");
          }
        } else {
          while (Digit(Peek())) {
            code = code * 10 + (Peek() - '0');
            ++p_;
            if (++n > 5 || code > 0xFFFF) Fail("Invalid string constant");
          }
        }
        if (n == 0) Fail("Invalid string constant");
        char16_t u = static_cast<char16_t>(code);
        // A high surrogate waits for the next code. #$D83D#$DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, while #56832#55357 gives U+FFFD twice: once for the lone low surrogate
        // and once for the high one flushed at the end.
        if (u >= 0xD800 && u <= 0xDBFF) {
          flush();
          high = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          out += rtl::CodePointToUtf8(high ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00)
                                           : 0xFFFD);
          high = 0;
        } else {
          flush();
          out += rtl::CodePointToUtf8(u);
        }
      } else {
        break;
      }
    }
    flush();
    // Only what this call added, from begin, is normalised by a round trip through UTF-16, so
    // ill-formed bytes such as a cut-off 0xC4 come out in the form that conversion gives.
    if (nonAscii) {
      std::string tail = out.substr(begin);
      out.resize(begin);
      out += rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(tail));
    }
  }

  std::string_view t_;
  bool utf8_;
  // Byte offset into t_; line_ counts from 1.
  size_t p_ = 0;
  int line_ = 1;
  std::string out_;
};

// The reference on the bytes of a text, as the scanner takes them.
std::string ReferenceBytes(std::string_view bytes) {
  // After a UTF-8 mark, the rest is parsed in UTF-8 mode.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Reference(bytes.substr(3), true).Run();
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
    return "error: ANSI or UTF8 encoding expected on line 1";
  // Line lengths are judged on the raw bytes, since the code page conversion can turn one byte
  // into two. This pass's result is kept only when a line is too long; otherwise the converted
  // text is parsed with ASCII-only identifiers.
  Reference lengths(bytes, false);  // lines are measured on the bytes
  std::string r = lengths.Run();
  if (r.starts_with("error: Line too long")) return r;
  return Reference(platform::Cp1250ToUtf8(bytes), false).Run();
}

// --- the scanner's tree in the same form --------------------------------------

class Describe {
 public:
  // Walks the scanner's tree and writes it in the reference's form: the properties of each block,
  // then its children, the only order the reference accepts.
  explicit Describe(const ds::TDfmTree& t) : t_(t) {}
  std::string Run() {
    Object(t_.Root());
    return out_;
  }

 private:
  static std::string At(int line) { return " @" + std::to_string(line); }
  void Object(const ds::TDfmObject& o) {
    // Indexed by o.kind, so the order must follow the kinds in the tree.
    static const char* const kinds[] = {"object", "inherited", "inline"};
    out_ += "O" + At(o.line) + " " + kinds[o.kind] + " " + std::string(o.name) + ":" +
            std::string(o.className);
    if (o.hasPosition) out_ += " [" + std::to_string(o.position) + "]";
    out_ += "\n";
    for (const ds::TDfmProperty& p : t_.Props(o)) Property(p);
    for (const ds::TDfmObject& c : t_.Children(o)) Object(c);
    out_ += "E\n";
  }
  void Property(const ds::TDfmProperty& p) {
    out_ += "P" + At(p.line) + " " + std::string(p.name) + " = ";
    Value(p.value);
    out_ += "\n";
  }
  // Each kind except a collection gets its line tag after the value; a collection returns early,
  // because its tag was already written after '<', as in the reference.
  void Value(const ds::TDfmValue& v) {
    using V = ds::TDfmValue;
    switch (v.kind) {
      case V::vInteger:
        out_ += "I " + Number(v.i);
        break;
      case V::vFloat:
        out_ += "F " + Number(v.f);
        if (v.suffix) out_ += v.suffix;
        break;
      case V::vString:
        out_ += "S " + Quote(v.s);
        break;
      case V::vIdent:
        out_ += "D " + std::string(v.s);
        break;
      case V::vSet:
        out_ += "[";
        for (std::string_view e : t_.Set(v)) out_ += std::string(e) + ",";
        out_ += "]";
        break;
      case V::vList:
        out_ += "(";
        for (const V& e : t_.List(v)) {
          Value(e);
          out_ += " ";
        }
        out_ += ")";
        break;
      case V::vBinary:
        out_ += "B " + Quote(v.s);
        break;
      case V::vCollection:
        out_ += "<" + At(v.line) + "\n";
        for (const ds::TDfmItem& item : t_.Items(v)) {
          out_ += "item" + At(item.line);
          if (item.hasOrder) out_ += " [" + std::to_string(item.order) + "]";
          out_ += "\n";
          for (const ds::TDfmProperty& p : t_.Props(item)) Property(p);
          out_ += "end\n";
        }
        out_ += ">";
        return;
    }
    out_ += At(v.line);
  }

  const ds::TDfmTree& t_;
  std::string out_;
};

template <class Parse>
std::string Scanned(Parse&& parse) {
  try {
    const ds::TDfmTree tree = parse();
    return Describe(tree).Run();
  } catch (const ds::EParserError& e) {
    return std::string("error: ") + e.what();
  }
}

std::string ScanText(std::string_view text) {
  // Compared in ExpectSame with the reference in UTF-8 mode.
  return Scanned([&] { return ds::ParseComponentText(text, true); });
}
std::string ScanBytes(std::string_view bytes) {
  // Compared in ExpectSame with ReferenceBytes, which handles the marks, the code page and line
  // lengths on the raw bytes.
  return Scanned([&] { return ds::ParseComponentBytes(bytes); });
}

// Both paths of both parsers on one input.
void ExpectSame(const std::string& text) {
  // Exact-size copies, so that reading past the end is caught by the sanitizer.
  const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::copy(text.begin(), text.end(), copy.get());
  const std::string_view exact(copy.get(), text.size());
  // An ASSERT here leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop their loop.
  ASSERT_EQ(ScanText(exact), Reference(text, true).Run()) << Quote(text);
  ASSERT_EQ(ScanBytes(exact), ReferenceBytes(text)) << Quote(text);
}

// Holds every kind of value: a 64-bit integer, hex, an exponent, a suffix, strings joined across
// lines, a set, a nested list, binary data over a break, items with and without an order, an empty
// collection, an inherited block with a position and an inline block without a name.
const std::string kSample =
    "object Root: THarness\r\n"
    "  Width = 240\r\n"
    "  Big = -9000000000\r\n"
    "  Mask = $7FFF\r\n"
    "  Ratio = 2.5E-1\r\n"
    "  Scale = 1.5S\r\n"
    "  Caption = 'It'#39's'#13#10'two' +\r\n"
    "    ' lines'\r\n"
    "  Note = 'plain'\r\n"
    "  Align = alClient\r\n"
    "  Font.Name = 'Arial'\r\n"
    "  Options = [opA, opC]\r\n"
    "  Notes.Strings = (\r\n    'first'\r\n    -5\r\n    ( nested ))\r\n"
    "  Data = {\r\n    00FF10}\r\n"
    "  Items = <\r\n    item [3]\r\n      Title = 'A'\r\n      Sub = <>\r\n    end\r\n"
    "    item\r\n    end>\r\n"
    "  inherited Kid: THarness [2]\r\n    Tag = 1\r\n  end\r\n"
    "  inline Other\r\n  end\r\n"
    "end\r\n";

}  // namespace

// Cut at every byte: names, numbers, strings and blank runs end with the
// buffer, in every state of the scanner.
TEST(DfmScanner, EveryPrefixAsTheReference) {
  EXPECT_EQ(ScanText(kSample), Reference(kSample, true).Run());
  // The full sample must read without error, so its prefixes are cut from a valid text.
  EXPECT_EQ(ScanText(kSample).find("error"), std::string::npos) << ScanText(kSample);
  // n runs from 0, the empty text, up to the whole sample.
  for (size_t n = 0; n <= kSample.size(); ++n)
    ASSERT_NO_FATAL_FAILURE(ExpectSame(kSample.substr(0, n)));
}

// Edges of numbers, names, lines and blanks.
TEST(DfmScanner, EdgesAsTheReference) {
  // Puts one property line inside a minimal block, so each edge is tried alone.
  auto prop = [](const std::string& line) { return "object R: T\n  " + line + "\nend\n"; };
  // clang-format off
  const std::string edges[] = {
      "X = 9223372036854775807", "X = -9223372036854775808", "X = 9223372036854775808",
      "X = -9223372036854775809", "X = $FFFFFFFFFFFFFFFF", "X = $10000000000000000",
      "X = $0000000000000001", "X = 00000000000000000000000000042", "X = -0", "X = $",
      "X = -", "X = 1e", "X = 1e+", "X = 1E-5x", "X = 1.", "X = 1.e5", "X = .5", "X = 0.1",
      "X = 0.30000000000000004", "X = 1.7976931348623157e308", "X = 1e309", "X = 4.9e-324",
      "X = 2.4703282292062328e-324", "X = 1e-400", "X = 0.500000000000000000",
      "X = 123456789012345678901234567890.5", "X = 9007199254740993.0",
      "X = 2.2250738585072011e-308", "X = 1.5s", "X = 1.5c", "X = 1.5d", "X = 1.5f",
      "X = 1.5e", "X = 1.5Q", "X = 12d",
      std::string(255, 'N') + " = 1", std::string(300, 'n') + "." + std::string(300, 'm') + " = x",
      "A.B.C = D.E.F", "A. = 1", "A = B.", "_ = _9", "A1 = 1A",
      "S = ''", "S = ''''", "S = #$41#$D83D#$DE00", "S = #55357", "S = #56832#55357",
      "S = #65535", "S = #65536", "S = #$FFFF", "S = #$10000", "S = 'a'#", "S = 'a' + #66",
      "S = 'a' +", "S = 'a'\t+\t'b'", "S = \xC4\x8D", "S = 'x\xC4\x8D'", "S = 'x\xC4'",
      "S = 'x\xE8'", "X = [ ]", "X = [a,b ,c]", "X = [a b]", "X = ()", "X = (1 2", "X = {}",
      "X = { 0 A }", "X = {0}", "X = <item end item [-1] end>", "X = <item [] end>",
      "X = <itemX end>"};
  // clang-format on
  for (const std::string& e : edges) ASSERT_NO_FATAL_FAILURE(ExpectSame(prop(e)));
  // Lines of 4095 and 4096 bytes made of blanks, in and after the block,
  // and a long line after an earlier syntax error.
  for (size_t n : {4094, 4095, 4096}) {
    // 4094, 4095 and 4096 lie at and around the 4095-byte limit that the reader test pins.
    ExpectSame("object R: T\n" + std::string(n, ' ') + "\n  X = 1\nend\n");
    ExpectSame("object R: T\r\n  X = 1\r\n" + std::string(n, '\t') + "\r\nend");
    // "end" plus n - 3 blanks makes a second line of exactly n bytes, and the last line, with no
    // break after it, has n blanks.
    ExpectSame("object R: T\rend" + std::string(n - 3, ' ') + "\r" + std::string(n, ' '));
    ExpectSame("object R: T\n  X 1\n" + std::string(n, ' ') + "x\nend\n");
    // The long blank run lies inside the look for a '+' between two string pieces.
    ExpectSame("object R: T\n  S = 'a' +" + std::string(n, ' ') + "\n  'b'\nend\n");
  }
  // Blank runs of every length up to and past a machine word, ending on
  // every kind of byte.
  for (size_t n = 0; n < 20; ++n)
    for (const char* after : {"X = 1\nend", "end", "\r\nend", "\tend", "",
                              "\x01"
                              "end"})
      ExpectSame("object R: T\n" + std::string(n, ' ') + after);
}

// Mutated texts: the same answers, whatever the damage.
TEST(DfmScanner, MutatedTextsAsTheReference) {
  // clang-format off
  const char* const pieces[] = {
      "object ", "end", "\r\n", "\n", "\r", " = ", "'", "''", "#", "#13", "#55357", "$", "$FF",
      "-", ".", "+", "<", ">", "item", "item [1]", "(", ")", "{", "}", "[", "]", ", ", ": T",
      "1.5E3", "0.5S", "\xEF\xBB\xBF", "\xC4\x8D", "\xE8", "\t", "        ", "Name",
      "9223372036854775808"};
  // clang-format on
  const std::string seeds[] = {kSample, harness::MakeHarnessText(2000)};
  // A fixed seed, so that every run mutates the texts in the same way and a failure repeats.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 3000; ++i) {
    std::string s = seeds[rng() % 2];
    // Each text gets one to four mutations: a piece is inserted, 1 to 6 bytes are erased, or one
    // byte is overwritten with a random value. The loop stops early when the text becomes empty.
    for (int m = 1 + static_cast<int>(rng() % 4); m > 0 && !s.empty(); --m) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s.insert(at, pieces[rng() % std::size(pieces)]);
          break;
        case 1:
          s.erase(at, 1 + rng() % 6);
          break;
        default:
          // The random byte may be 0 or above 0x7F, both of which the parsers treat specially.
          s[at] = static_cast<char>(rng());
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(s));
  }
}

// Decoded texts and binary data live in the tree's own store: many of them,
// and some larger than a block of it, all read back intact.
TEST(DfmScanner, DecodedValuesOutliveTheirScratch) {
  harness::RegisterHarness();
  std::string text = "object Root: THarness\r\n  Notes.Strings = (\r\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    // Each entry joins two pieces with '+' and holds a doubled quote and #9, so every value is
    // decoded rather than viewed in place.
    text += "    'It''s line " + n + "'#9 +\r\n      'more " + n + "'\r\n";
    expected.push_back("It's line " + n + "\tmore " + n);
  }
  const std::string big(40000, 'q');
  text += "    '" + big.substr(0, 4000) + "'";
  // Ten 4000-byte pieces make the 40000-byte string big. Each line is 4 + 1 + 4000 + 1 + 2 = 4008
  // bytes with " +", under the line limit.
  for (int k = 1; k < 10; ++k) text += " +\r\n    '" + big.substr(0, 4000) + "'";
  text += ")\r\n  Data = {";
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    static const char kHex[] = "0123456789ABCDEF";
    // For byte i the digits are (i*7)%16 and (i*3)%16, so i = 1 gives 0x73. A break after every 32
    // bytes keeps the lines short and puts blanks inside the braces.
    text += kHex[(i * 7) % 16];
    text += kHex[(i * 3) % 16];
    bytes += static_cast<char>(((i * 7) % 16) * 16 + (i * 3) % 16);
    if (i % 32 == 31) text += "\r\n    ";
  }
  text += "}\r\nend\r\n";
  expected.push_back(big);
  harness::THarness root(nullptr);
  ds::TFormReader reader;
  ds::ReadComponentBytes(&root, text, reader);
  EXPECT_EQ(root.FNotes, expected);
  EXPECT_EQ(root.FData, bytes);
}

// The reader's lookup of properties is kept only for one read: a reader
// used for several texts, each freed before the next, finds every property
// of each (same names in other case and in other classes included).
TEST(DfmScanner, OneReaderForSeveralTexts) {
  harness::RegisterHarness();
  ds::TFormReader reader;
  for (int round = 0; round < 3; ++round) {
    harness::THarness root(nullptr);
    {
      const std::string width = std::to_string(100 + round);
      // Held by unique_ptr, so the text is freed at the closing brace, before the checks and
      // before the next round; the reader must keep no view into it. Width changes each round, so
      // a stale value would show.
      auto text = std::make_unique<std::string>(
          "object Root: THarness\r\n  Width = " + width + "\r\n  WIDTH = " + width +
          "\r\n  Items = <\r\n    item\r\n      width = 7\r\n      Visible = False\r\n"
          "    end>\r\n  Visible = True\r\n  object Kid: THarnessChild\r\n    Width = 9\r\n"
          "    Extra = 'x'\r\n  end\r\nend\r\n");
      ds::ReadComponentBytes(&root, *text, reader);
    }
    EXPECT_EQ(root.FWidth, 100 + round);
    EXPECT_TRUE(root.FVisible);
    ASSERT_EQ(root.FItems.Count(), 1);
    auto* col = static_cast<harness::TColumn*>(root.FItems.GetItem(0));
    EXPECT_EQ(col->FWidth, 7);
    EXPECT_FALSE(col->FVisible);
    auto* kid = static_cast<harness::THarnessChild*>(root.FindComponent("Kid"));
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(kid->FWidth, 9);
    EXPECT_EQ(kid->FExtra, "x");
  }
}
