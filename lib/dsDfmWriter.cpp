// The component text writer.
#include "lib/dsDfmWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/component/ComponentColors.h"

namespace ds {

using rtl::TComponent;
using rtl::TPersistent;
using rtl::TPropInfo;
using rtl::TPropKind;

namespace {

// A text breaks into pieces of at most 64 units per line; binary data is written at 32 bytes, or
// 64 hex digits, per line.
constexpr size_t kLineLength = 64;
constexpr size_t kBytesPerLine = 32;

// Two spaces per nesting level.
void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

void NewLine(std::string& out, int level) {
  out += "\r\n";
  Indent(out, level);
}

void AppendInt(std::string& out, int64_t v) {
  // Room for any int64, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes the units of one text (bytes for ASCII, UTF-16 units otherwise).
template <class Units>
void WriteUnits(std::string& out, const Units& w, int level) {
  // Example: It's is written as 'It'#39's'. Printable ASCII other than the quote goes into quoted
  // runs, and every other unit goes out as #code, so the output is always ASCII.
  const size_t L = w.size();
  if (L == 0) {
    out += "''";
    return;
  }
  const int nest = level + 1;
  // A text longer than 64 units starts on a new line, one level deeper than its property.
  if (L > kLineLength) NewLine(out, nest);
  auto plain = [](uint32_t c) { return c >= 32 && c != '\'' && c <= 127; };
  // k is where the current output line of the text began; a run or code that reaches 64 units from
  // k ends the line with " +" and continues on the next, unless the text is finished.
  size_t i = 0, k = 0;
  while (i < L) {
    bool lineBreak = false;
    uint32_t c = static_cast<uint16_t>(w[i]);
    // Bytes are widened as unsigned, so none reads as a negative code.
    if constexpr (sizeof(w[0]) == 1) c = static_cast<unsigned char>(w[i]);
    if (plain(c)) {
      size_t j = i;
      auto unit = [&](size_t x) {
        if constexpr (sizeof(w[0]) == 1)
          return static_cast<uint32_t>(static_cast<unsigned char>(w[x]));
        else
          return static_cast<uint32_t>(w[x]);
      };
      do ++i;
      while (i < L && plain(unit(i)) && i - k < kLineLength);
      if (i - k >= kLineLength) lineBreak = true;
      out += '\'';
      for (; j < i; ++j) out += static_cast<char>(unit(j));
      out += '\'';
    } else {
      out += '#';
      AppendInt(out, c);
      ++i;
      if (i - k >= kLineLength) lineBreak = true;
    }
    if (lineBreak && i < L) {
      out += " +";
      NewLine(out, nest);
      k = i;
    }
  }
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Builds the whole text in out_; nonAscii_ records whether any name, class name, property name,
// identifier or reference written through Name has a non-ASCII byte, which decides the byte-order
// mark.
class Writer {
 public:
  explicit Writer(const TComponent* root) : root_(root) {}

  // A component with an empty name is written as object ClassName; the children GetChildren
  // reports, with root_ passed along, are nested one level deeper.
  void Object(const TComponent* c, int level) {
    Indent(out_, level);
    out_ += "object ";
    if (!c->Name().empty()) {
      Name(c->Name());
      out_ += ": ";
    }
    Name(c->ClassName());
    out_ += "\r\n";
    Properties(const_cast<TComponent*>(c), "", level + 1);
    c->GetChildren([&](TComponent* child) { Object(child, level + 1); },
                   const_cast<TComponent*>(root_));
    Indent(out_, level);
    out_ += "end\r\n";
  }

  std::string out_;
  bool nonAscii_ = false;

 private:
  void Name(std::string_view s) {
    if (!nonAscii_ && !IsAscii(s)) nonAscii_ = true;
    out_ += s;
  }

  void Head(const std::string& prefix, const TPropInfo& p, int level) {
    Indent(out_, level);
    Name(prefix);
    Name(p.Name);
    out_ += " = ";
  }

  // Only stored properties with a setter are written, except that a component property holding a
  // subcomponent is written through even without one. Sub-objects and subcomponents are flattened
  // into dotted names at the same level, with a prefix such as Font. giving Font.Size.
  void Properties(TPersistent* obj, const std::string& prefix, int level) {
    for (const TPropInfo* pp : obj->ClassInfo().Properties()) {
      const TPropInfo& p = *pp;
      if (!p.IsStored(*obj)) continue;
      switch (p.Kind) {
        case TPropKind::Integer:
        case TPropKind::Int64:
        case TPropKind::Boolean:
        case TPropKind::Char:
        case TPropKind::Enumeration:
        case TPropKind::Set:
        case TPropKind::Colour: {
          if (!p.HasSetter) break;
          int64_t v = p.GetOrd(*obj);
          // Int64 is skipped only at 0; other ordinals are skipped when equal to their Default and
          // always written when there is none.
          if (p.Kind == TPropKind::Int64 ? v == 0 : (p.Default && *p.Default == v)) break;
          Head(prefix, p, level);
          Ordinal(p, v, level);
          out_ += "\r\n";
          break;
        }
        case TPropKind::Float: {
          if (!p.HasSetter) break;
          double v = p.GetFloat(*obj);
          if (v == 0 || !std::isfinite(v)) break;  // no number: the text stays readable
          Head(prefix, p, level);
          out_ += FloatToDfm(v);
          out_ += "\r\n";
          break;
        }
        case TPropKind::String: {
          if (!p.HasSetter) break;
          std::string v = p.GetStr(*obj);
          if (v.empty()) break;
          Head(prefix, p, level);
          WriteTextValue(out_, v, level);
          out_ += "\r\n";
          break;
        }
        case TPropKind::Binary: {
          if (!p.HasSetter) break;
          std::string v = p.GetStr(*obj);
          if (v.empty()) break;
          Head(prefix, p, level);
          Binary(v, level);
          out_ += "\r\n";
          break;
        }
        case TPropKind::TextList: {
          if (!p.HasSetter) break;
          const std::vector<std::string>* list = p.GetList(*obj);
          // An empty or absent list writes nothing; otherwise Name.Strings = ( is followed by one
          // text per line.
          if (!list || list->empty()) break;
          Indent(out_, level);
          Name(prefix);
          Name(p.Name);
          out_ += ".Strings = (";
          for (const std::string& s : *list) {
            NewLine(out_, level + 1);
            WriteTextValue(out_, s, level + 1);
          }
          out_ += ")\r\n";
          break;
        }
        case TPropKind::Collection: {
          if (!p.HasSetter) break;
          auto* coll = dynamic_cast<rtl::TCollection*>(p.GetObj(*obj));
          // A collection is written even with no items, as <>, which the reader takes as leaving
          // the items as they are.
          if (!coll) break;
          Head(prefix, p, level);
          out_ += '<';
          for (int i = 0; i < coll->Count(); ++i) {
            NewLine(out_, level + 1);
            out_ += "item\r\n";
            Properties(coll->GetItem(i), "", level + 2);
            Indent(out_, level + 1);
            out_ += "end";
          }
          out_ += ">\r\n";
          break;
        }
        case TPropKind::SubObject: {
          if (!p.HasSetter) break;
          TPersistent* sub = p.GetObj(*obj);
          if (sub) Properties(sub, prefix + p.Name + ".", level);
          break;
        }
        case TPropKind::Component: {
          auto* c = dynamic_cast<TComponent*>(p.GetObj(*obj));
          if (!c) break;
          if (c->IsSubComponent()) {
            Properties(c, prefix + p.Name + ".", level);
            break;
          }
          if (!p.HasSetter) break;
          std::string ref = Reference(c);
          if (ref.empty()) break;
          Head(prefix, p, level);
          Name(ref);
          out_ += "\r\n";
          break;
        }
      }
    }
  }

  // Enumeration values outside the name table, and colours without an identifier, fall through to
  // a plain number.
  void Ordinal(const TPropInfo& p, int64_t v, int level) {
    switch (p.Kind) {
      case TPropKind::Boolean:
        out_ += v ? "True" : "False";
        return;
      case TPropKind::Char: {
        // A char is written as one UTF-16 unit, so A gives 'A' and a quote gives #39.
        std::u16string one(1, static_cast<char16_t>(v));
        WriteUnits(out_, one, level);
        return;
      }
      case TPropKind::Enumeration:
        if (p.Names && v >= 0 && v < static_cast<int64_t>(p.Names->size()))
          return Name((*p.Names)[static_cast<size_t>(v)]);
        break;
      case TPropKind::Set: {
        out_ += '[';
        bool first = true;
        // Only named bits 0 to 62 are written; set bits past the table's end are dropped.
        for (size_t i = 0; p.Names && i < p.Names->size() && i < 63; ++i) {
          if (!(v & (int64_t{1} << i))) continue;
          if (!first) out_ += ", ";
          first = false;
          Name((*p.Names)[i]);
        }
        out_ += ']';
        return;
      }
      case TPropKind::Colour:
        if (auto name = rtl::ColorToIdent(static_cast<rtl::TColor>(v))) {
          out_ += *name;
          return;
        }
        v = static_cast<rtl::TColor>(v);
        break;
      default:
        break;
    }
    AppendInt(out_, v);
  }

  void Binary(const std::string& bytes, int level) {
    static const char kHex[] = "0123456789ABCDEF";
    out_ += '{';
    // Example: 8 bytes stay inside the braces on one line; 40 bytes give two lines of 32 and 8
    // bytes; exactly 32 bytes already go on their own line.
    bool multi = bytes.size() >= kBytesPerLine;
    for (size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
      if (multi) NewLine(out_, level + 1);
      size_t n = std::min(kBytesPerLine, bytes.size() - i);
      for (size_t j = 0; j < n; ++j) {
        auto b = static_cast<unsigned char>(bytes[i + j]);
        out_ += kHex[b >> 4];
        out_ += kHex[b & 15];
      }
    }
    out_ += '}';
  }

  // Root, components owned by root_ and unowned ones go by bare name, and others as Owner.Name; an
  // empty result makes the caller skip the property.
  std::string Reference(const TComponent* c) const {
    if (c == root_ || c->Owner() == root_ || !c->Owner()) return c->Name();
    if (c->Name().empty() || c->Owner()->Name().empty()) return {};
    return c->Owner()->Name() + "." + c->Name();
  }

  const TComponent* root_;
};

}  // namespace

// ASCII text is written byte by byte; anything else is converted to UTF-16, so each non-ASCII unit
// becomes one #code.
void WriteTextValue(std::string& out, std::string_view utf8, int level) {
  if (IsAscii(utf8)) return WriteUnits(out, utf8, level);
  WriteUnits(out, rtl::Utf8ToUtf16(utf8), level);
}

// Always 18 decimals. Example: 0.0125 gives sci 1.250000000000000e-02 and exp -2, so the output is
// 0, the point, then digit(-1), digit(0), digit(1) and so on, giving 0.012500000000000000. Values
// whose rounded exponent is below -3 take fixed formatting with 18 decimals instead; non-finite
// values go through to_chars as they are.
std::string FloatToDfm(double v) {
  constexpr int kSignificant = 16, kDecimals = 18;
  // Large enough for 309 integer digits, the sign, the point and 18 decimals.
  char buf[400];
  if (!std::isfinite(v)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  const double a = std::fabs(v);
  // Rounded once: to 16 significant digits, unless that would reach past
  // the 18th decimal (values below 0.001), where the decimals decide.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, kSignificant - 1);
  const char* e = std::find(sci, r.ptr, 'e');  // d.ddd...e+XX
  int exp = 0;
  std::from_chars(e + 2, r.ptr, exp);
  if (e[1] == '-') exp = -exp;
  char* o = buf;
  *o++ = '-';  // dropped below unless the value is negative and shows a digit
  if (exp >= kSignificant - 1 - kDecimals) {
    char digits[kSignificant];  // digit i stands for 10^(exp - i)
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, kSignificant - 1);
    // The largest doubles would round past the largest one: keep the text
    // readable.
    static constexpr char kMax[] = "1797693134862315";
    if (exp == 308 && std::memcmp(digits, kMax, kSignificant) > 0)
      std::memcpy(digits, kMax, kSignificant);
    auto digit = [&](int i) { return i >= 0 && i < kSignificant ? digits[i] : '0'; };
    if (exp < 0) *o++ = '0';
    for (int i = 0; i <= exp; ++i) *o++ = digit(i);
    *o++ = '.';
    for (int k = 1; k <= kDecimals; ++k) *o++ = digit(exp + k);
  } else {
    o = std::to_chars(o, buf + sizeof buf, a, std::chars_format::fixed, kDecimals).ptr;
  }
  // The leading '-' is kept only if the value is negative and some digit is non-zero, so -0.0 and
  // negatives that round to zero are written unsigned.
  const bool shows = std::find_if(buf + 1, o, [](char c) { return c > '0'; }) != o;
  return std::string(v < 0 && shows ? buf : buf + 1, o);
}

// needsBom may be null; when given, it receives whether a non-ASCII name was written.
std::string WriteComponentText(const TComponent* Component, bool* needsBom) {
  Writer w(Component);
  w.Object(Component, 0);
  if (needsBom) *needsBom = w.nonAscii_;
  return std::move(w.out_);
}

}  // namespace ds
