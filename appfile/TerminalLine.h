#pragma once
// The terminal text line of an action or trigger class, declared once as
// data. A class lists its coded items in line order (code, encoding, value
// accessor); Write joins them. Init runs the class's read steps in its own
// order: each step names an item by its code (its encoding and setter come
// from the item) or is a hook for the irregular parts.
//
//   QUILLON_DEFINE_LINE(TActionHold, "Holde ") {
//     return std::move(decl)
//         .InputOutput()                                   // "Input data", "Output data"
//         .Integer("$0001", &TActionHold::FSeconds)
//         .Text("$0002", {&TActionHold::Target, &TActionHold::SetTarget})
//         .Fixed("$0110", "0")                             // written as it stands
//         .Text("$0027", &TActionHold::FieldList)          // computed, write only
//         .Read("$0002")                                   // AsString
//         .Read("$0001", 30)                               // AsInteger, default 30
//         .ReadStep([](TActionHold& a, const appfile::TStrings& items) { ... });
//   }
//
// The frame around the items belongs to the base class (an action writes
// its name and id first, a trigger its name, type word, "Input data" and
// "Output data"). A line is built once per class and only read afterwards,
// so one line serves every thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appfile/TerminalCodec.h"
#include "platform/component/Component.h"

namespace appfile {

enum class TItemEncoding { Plain, Boolean, Integer, Text, Colour, Enumeration };

class TTerminalLine {
 public:
  // Reads one value's item with the defaults of its encoding.
  using TStep = std::function<void(rtl::TPersistent&, const TStrings&)>;
  // A default computed from the object; empty: the encoding's own.
  using TIntDefault = std::function<int32_t(const rtl::TPersistent&)>;

  struct TField {
    std::string Code;  // empty for a plain field
    TItemEncoding Encoding = TItemEncoding::Plain;
    int32_t Count = 0;  // enumerations: number of values
    std::function<void(std::string&, const rtl::TPersistent&)> Append;  // the value's text
    std::function<void(rtl::TPersistent&, int64_t)> SetOrd;             // ordinal encodings
    std::function<void(rtl::TPersistent&, const std::string&)> SetStr;  // text
  };

  TTerminalLine() = default;

  // The word that names the class in the terminal text: an action's base
  // word ("Newscreen "), a trigger's type word ("On timer").
  const std::string& Word() const { return FWord; }
  bool TrailingBar() const { return FTrailingBar; }
  const std::vector<TField>& Fields() const { return FFields; }

  // Appends "|" and the text of each field, then "|" when the line has a
  // trailing bar. The caller has written the frame's head.
  void AppendFields(std::string& out, const rtl::TPersistent& obj) const;
  // Runs the read steps in order.
  void Read(rtl::TPersistent& obj, const TStrings& items) const;

 private:
  template <class C>
  friend class TLineDecl;
  std::string FWord;
  bool FTrailingBar = false;
  std::vector<TField> FFields;
  std::vector<TStep> FSteps;
};

// Appends the decimal text of v.
void AppendDecimal(std::string& out, int64_t v);
// Appends a text value on one line: every CR LF, CR or LF in it becomes one
// blank, so that a value never splits the line it stands in.
void AppendOneLine(std::string& out, std::string_view value);

namespace detail {
// Appends ColorToARGB of c in decimal.
void AppendColourValue(std::string& out, rtl::TColor c);
// The read step of one item (see TLineDecl::Read).
TTerminalLine::TStep MakeReadStep(const TTerminalLine::TField& f, TTerminalLine::TIntDefault def);
}  // namespace detail

// Builds a TTerminalLine for class C; see the example at the top.
template <class C>
class TLineDecl {
 public:
  using TOrd = rtl::TAccessor<C, int64_t>;
  using TStr = rtl::TAccessor<C, std::string>;

  explicit TLineDecl(std::string word) { FLine.FWord = std::move(word); }

  // --- items, in line order ---
  TLineDecl&& Boolean(std::string code, TOrd acc) && {
    return Ordinal(std::move(code), TItemEncoding::Boolean, std::move(acc), 0);
  }
  TLineDecl&& Integer(std::string code, TOrd acc) && {
    return Ordinal(std::move(code), TItemEncoding::Integer, std::move(acc), 0);
  }
  TLineDecl&& Colour(std::string code, TOrd acc) && {
    return Ordinal(std::move(code), TItemEncoding::Colour, std::move(acc), 0);
  }
  // count: the number of values of the enumeration.
  TLineDecl&& Enumeration(std::string code, TOrd acc, int32_t count) && {
    return Ordinal(std::move(code), TItemEncoding::Enumeration, std::move(acc), count);
  }
  TLineDecl&& Text(std::string code, TStr acc) && {
    TTerminalLine::TField f{std::move(code), TItemEncoding::Text, 0, {}, {}, {}};
    f.Append = [g = acc.Get](std::string& out, const rtl::TPersistent& o) {
      AppendOneLine(out, g(static_cast<const C&>(o)));
    };
    if (acc.Set)
      f.SetStr = [s = acc.Set](rtl::TPersistent& o, const std::string& v) {
        s(static_cast<C&>(o), v);
      };
    FLine.FFields.push_back(std::move(f));
    return std::move(*this);
  }
  // A coded item whose value is written as it stands.
  TLineDecl&& Fixed(std::string code, std::string value) && {
    TTerminalLine::TField f{std::move(code), TItemEncoding::Text, 0, {}, {}, {}};
    f.Append = [v = std::move(value)](std::string& out, const rtl::TPersistent&) { out += v; };
    FLine.FFields.push_back(std::move(f));
    return std::move(*this);
  }
  // A plain field: a fixed word ...
  TLineDecl&& Word(std::string text) && {
    TTerminalLine::TField f;
    f.Append = [t = std::move(text)](std::string& out, const rtl::TPersistent&) { out += t; };
    FLine.FFields.push_back(std::move(f));
    return std::move(*this);
  }
  // ... or a value without a code.
  TLineDecl&& Plain(TStr acc) && {
    TTerminalLine::TField f;
    f.Append = [g = acc.Get](std::string& out, const rtl::TPersistent& o) {
      AppendOneLine(out, g(static_cast<const C&>(o)));
    };
    FLine.FFields.push_back(std::move(f));
    return std::move(*this);
  }
  // The fixed fields "Input data" and "Output data".
  TLineDecl&& InputOutput() && { return std::move(*this).Word("Input data").Word("Output data"); }
  // Every field of another line (a base class's common items), here.
  TLineDecl&& Include(const TTerminalLine& part) && {
    FLine.FFields.insert(FLine.FFields.end(), part.FFields.begin(), part.FFields.end());
    return std::move(*this);
  }
  // A "|" after the last field.
  TLineDecl&& TrailingBar() && {
    FLine.FTrailingBar = true;
    return std::move(*this);
  }

  // --- read steps, in Init's order ---
  // The item of code read with its encoding's reader: AsString, AsBoolean,
  // AsColor, AsInteger with the default 0, AsEnum.
  TLineDecl&& Read(const std::string& code) && { return Step(code, {}); }
  // Integers: AsInteger with this default (-1 raises on a bad value).
  // Enumerations: AsInteger with this default; a value out of range gives it.
  TLineDecl&& Read(const std::string& code, int32_t def) && {
    return Step(code, [def](const rtl::TPersistent&) { return def; });
  }
  // The same with a default computed from the object.
  TLineDecl&& Read(const std::string& code, std::function<int32_t(const C&)> def) && {
    return Step(code, [def = std::move(def)](const rtl::TPersistent& o) {
      return def(static_cast<const C&>(o));
    });
  }
  // The read steps of another line, here.
  TLineDecl&& IncludeReads(const TTerminalLine& part) && {
    FLine.FSteps.insert(FLine.FSteps.end(), part.FSteps.begin(), part.FSteps.end());
    return std::move(*this);
  }
  // An irregular part of Init.
  TLineDecl&& ReadStep(std::function<void(C&, const TStrings&)> hook) && {
    FLine.FSteps.push_back([hook = std::move(hook)](rtl::TPersistent& o, const TStrings& items) {
      hook(static_cast<C&>(o), items);
    });
    return std::move(*this);
  }

  operator TTerminalLine() && { return std::move(FLine); }  // NOLINT: implicit on purpose

 private:
  TLineDecl&& Ordinal(std::string code, TItemEncoding enc, TOrd acc, int32_t count) {
    TTerminalLine::TField f{std::move(code), enc, count, {}, {}, {}};
    auto get = acc.Get;
    switch (enc) {
      case TItemEncoding::Boolean:
        f.Append = [get](std::string& out, const rtl::TPersistent& o) {
          out += get(static_cast<const C&>(o)) ? '1' : '0';
        };
        break;
      case TItemEncoding::Colour:
        f.Append = [get](std::string& out, const rtl::TPersistent& o) {
          detail::AppendColourValue(out, static_cast<rtl::TColor>(get(static_cast<const C&>(o))));
        };
        break;
      default:
        f.Append = [get](std::string& out, const rtl::TPersistent& o) {
          AppendDecimal(out, static_cast<int32_t>(get(static_cast<const C&>(o))));
        };
        break;
    }
    if (acc.Set)
      f.SetOrd = [s = acc.Set](rtl::TPersistent& o, int64_t v) { s(static_cast<C&>(o), v); };
    FLine.FFields.push_back(std::move(f));
    return std::move(*this);
  }
  TLineDecl&& Step(const std::string& code, TTerminalLine::TIntDefault def) {
    FLine.FSteps.push_back(detail::MakeReadStep(FindField(code), std::move(def)));
    return std::move(*this);
  }
  const TTerminalLine::TField& FindField(const std::string& code) const {
    for (const auto& f : FLine.FFields)
      if (f.Code == code && (f.SetOrd || f.SetStr)) return f;
    throw rtl::Exception("No settable item " + code + " in the line of " +
                         C::StaticClassInfo().Name());
  }
  TTerminalLine FLine;
};

}  // namespace appfile

// Declares a class's terminal line inside its body (leaves access private):
// StaticLine() builds it once, Line() answers it for the object.
#define QUILLON_LINE(Class)                                                             \
 public:                                                                                \
  static const ::appfile::TTerminalLine& StaticLine();                                  \
  const ::appfile::TTerminalLine& Line() const override { return Class::StaticLine(); } \
                                                                                        \
 private:                                                                               \
  static ::appfile::TTerminalLine DescribeLine(::appfile::TLineDecl<Class>&& decl);

// Defines Class::StaticLine with the class's word and opens the body of its
// description, which returns the declaration built on `decl`.
#define QUILLON_DEFINE_LINE(Class, Word)                                                         \
  const ::appfile::TTerminalLine& Class::StaticLine() {                                          \
    static const ::appfile::TTerminalLine line(DescribeLine(::appfile::TLineDecl<Class>(Word))); \
    return line;                                                                                 \
  }                                                                                              \
  ::appfile::TTerminalLine Class::DescribeLine(::appfile::TLineDecl<Class>&& decl)
