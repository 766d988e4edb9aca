// Writing and reading the items of a declared terminal line.
#include "appfile/TerminalLine.h"

#include <charconv>

#include "appfile/UnitRoutines.h"

namespace appfile {

// std::to_chars writes no terminator, so r.ptr marks where the text ends. The 24 bytes always
// suffice, because an int64_t needs at most 20 characters with its sign; -42, for example, appends
// "-42".
void AppendDecimal(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Each pass copies the text before the first CR or LF, adds one blank and drops the break. For
// example, "a\r\nb\nc" becomes "a b c", while "a\n\rb" becomes "a  b" with two blanks.
void AppendOneLine(std::string& out, std::string_view value) {
  for (size_t pos = value.find_first_of("\r\n"); pos != std::string_view::npos;
       pos = value.find_first_of("\r\n")) {
    out.append(value.substr(0, pos));
    out += ' ';
    // A CR LF pair counts as one break and is skipped as two characters; a lone CR or LF is
    // skipped as one.
    pos += value.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    value.remove_prefix(pos);
  }
  out.append(value);
}

// Every field gets a bar followed by its code, which is empty for plain fields, and then its
// value. Without a trailing bar the line ends right after the last value.
void TTerminalLine::AppendFields(std::string& out, const rtl::TPersistent& obj) const {
  for (const TField& f : FFields) {
    out += '|';
    out += f.Code;
    f.Append(out, obj);
  }
  if (FTrailingBar) out += '|';
}

// The steps run in the order they were declared, and a step that throws stops the steps after it.
void TTerminalLine::Read(rtl::TPersistent& obj, const TStrings& items) const {
  for (const TStep& step : FSteps) step(obj, items);
}

namespace detail {

void AppendColourValue(std::string& out, rtl::TColor c) { AppendDecimal(out, ColorToARGB(c)); }

// The step captures copies of the code and the setter, so it does not depend on the field it came
// from. The encoding chooses the reader, and def, when given, replaces that encoding's default.
TTerminalLine::TStep MakeReadStep(const TTerminalLine::TField& f, TTerminalLine::TIntDefault def) {
  const std::string code = f.Code;
  switch (f.Encoding) {
    case TItemEncoding::Text:
      return [code, set = f.SetStr](rtl::TPersistent& o, const TStrings& items) {
        set(o, AsString(code, items));
      };
    case TItemEncoding::Boolean:
      return [code, set = f.SetOrd](rtl::TPersistent& o, const TStrings& items) {
        set(o, AsBoolean(code, items) ? 1 : 0);
      };
    case TItemEncoding::Colour:
      return [code, set = f.SetOrd](rtl::TPersistent& o, const TStrings& items) {
        set(o, AsColor(code, items));
      };
    // Without a default, AsEnum checks the value against count. With a default, a value outside
    // 0..count-1 falls back to it: with count 3, a read of 5 gives d.
    case TItemEncoding::Enumeration:
      if (!def)
        return [code, set = f.SetOrd, count = f.Count](rtl::TPersistent& o, const TStrings& items) {
          set(o, AsEnum(code, items, count));
        };
      return
          [code, set = f.SetOrd, count = f.Count, def](rtl::TPersistent& o, const TStrings& items) {
            int32_t d = def(o);
            int32_t v = AsInteger(code, items, d);
            set(o, v < 0 || v >= count ? d : v);
          };
    // Integer and plain fields leave the switch and use the integer readers below; without def,
    // the default is 0.
    case TItemEncoding::Integer:
    case TItemEncoding::Plain:
      break;
  }
  if (!def)
    return [code, set = f.SetOrd](rtl::TPersistent& o, const TStrings& items) {
      set(o, AsInteger(code, items, 0));
    };
  return [code, set = f.SetOrd, def](rtl::TPersistent& o, const TStrings& items) {
    set(o, AsInteger(code, items, def(o)));
  };
}

}  // namespace detail

}  // namespace appfile
