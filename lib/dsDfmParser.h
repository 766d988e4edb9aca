#pragma once
// Syntax of the component text form: turns the whole text into a tree of
// object blocks, properties and values before anything is applied, so a
// syntax error leaves every component untouched.
//
// The tree is flat: every node kind sits in one array of the tree, a node
// names its members by a range of that array, and names, identifiers and
// plain texts are views into the text read. Building it allocates no memory
// per token.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Rtl.h"

namespace ds {

// A syntax error: "<message> on line <n>".
class EParserError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Members of a node: `count` entries of a tree array from `first`.
struct TDfmRange {
  uint32_t first = 0, count = 0;
};

struct TDfmValue {
  enum Kind : uint8_t { vInteger, vFloat, vString, vIdent, vSet, vList, vBinary, vCollection };
  Kind kind = vInteger;
  char suffix = 0;  // float suffix as written (S, C, D, F) or 0
  int line = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view s;  // text (UTF-8), identifier, or the bytes of binary data
  TDfmRange members;   // set: names; list: values; collection: items
};

struct TDfmProperty {
  std::string_view name;  // possibly dotted
  TDfmValue value;
  int line = 0;
};

struct TDfmItem {
  TDfmRange props;
  bool hasOrder = false;
  int line = 0;
  int64_t order = 0;
};

struct TDfmObject {
  enum Kind : uint8_t { okObject, okInherited, okInline };
  Kind kind = okObject;
  bool hasPosition = false;
  int line = 0;
  int64_t position = 0;
  std::string_view name, className;
  TDfmRange props, children;
};

// Keeps decoded texts at fixed addresses for the views of a tree.
class TDfmTextStore {
 public:
  std::string_view Keep(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

// A parsed component text. Its views point into the text it was parsed
// from (which must outlive it) or into its own store.
class TDfmTree {
 public:
  const TDfmObject& Root() const { return objects.back(); }
  std::span<const TDfmProperty> Props(const TDfmObject& o) const { return Span(props, o.props); }
  std::span<const TDfmProperty> Props(const TDfmItem& i) const { return Span(itemProps, i.props); }
  std::span<const TDfmObject> Children(const TDfmObject& o) const {
    return Span(objects, o.children);
  }
  std::span<const std::string_view> Set(const TDfmValue& v) const { return Span(names, v.members); }
  std::span<const TDfmValue> List(const TDfmValue& v) const { return Span(values, v.members); }
  std::span<const TDfmItem> Items(const TDfmValue& v) const { return Span(items, v.members); }

  std::vector<TDfmObject> objects;  // the root last
  std::vector<TDfmProperty> props;  // of objects
  std::vector<TDfmProperty> itemProps;
  std::vector<TDfmItem> items;
  std::vector<TDfmValue> values;
  std::vector<std::string_view> names;
  TDfmTextStore store;

 private:
  template <class T>
  static std::span<const T> Span(const std::vector<T>& v, TDfmRange r) {
    return {v.data() + r.first, r.count};
  }
};

// Longest line accepted, in bytes, and the deepest nesting of blocks and
// values the parser follows.
constexpr size_t kMaxLineBytes = 4095;
constexpr int kMaxNesting = 200;

// Parses UTF-8 text (no byte-order mark). utf8Idents admits non-ASCII
// letters in identifiers, as in text that came with the UTF-8 mark.
// The line-length rule is checked on `text` itself. The tree refers to
// `text`.
TDfmTree ParseComponentText(std::string_view text, bool utf8Idents);

// Parses the bytes of a component text: UTF-8 after its byte-order mark,
// otherwise 8-bit text in the system's code page (texts decoded to UTF-8);
// any other mark raises "ANSI or UTF8 encoding expected on line 1". Lines
// are checked for length on the bytes. The tree refers to `bytes`.
TDfmTree ParseComponentBytes(std::string_view bytes);

}  // namespace ds
