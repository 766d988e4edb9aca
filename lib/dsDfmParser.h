#pragma once
// Syntax of the component text form: turns the whole text into a tree of
// object blocks, properties and values before anything is applied, so a
// syntax error leaves every component untouched.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DelphiRtl.h"

namespace ds {

// A syntax error: "<message> on line <n>".
class EParserError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

struct TDfmItem;

struct TDfmValue {
  enum Kind : uint8_t { vInteger, vFloat, vString, vIdent, vSet, vList, vBinary, vCollection };
  Kind kind = vInteger;
  char suffix = 0;  // float suffix as written (S, C, D, F) or 0
  int line = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;  // text (UTF-8), identifier, or the bytes of binary data
  std::unique_ptr<std::vector<std::string>> set;
  std::unique_ptr<std::vector<TDfmValue>> list;
  std::unique_ptr<std::vector<TDfmItem>> items;

  TDfmValue();
  TDfmValue(TDfmValue&&) noexcept;
  TDfmValue& operator=(TDfmValue&&) noexcept;
  ~TDfmValue();
};

struct TDfmProperty {
  std::string name;  // possibly dotted
  TDfmValue value;
  int line = 0;
};

struct TDfmItem {
  std::vector<TDfmProperty> props;
  bool hasOrder = false;
  int64_t order = 0;
  int line = 0;
};

struct TDfmObject {
  enum Kind : uint8_t { okObject, okInherited, okInline };
  Kind kind = okObject;
  std::string name, className;
  bool hasPosition = false;
  int64_t position = 0;
  std::vector<TDfmProperty> props;
  std::vector<TDfmObject> children;
  int line = 0;
};

// Longest line accepted, in bytes, and the deepest nesting of blocks and
// values the parser follows.
constexpr size_t kMaxLineBytes = 4095;
constexpr int kMaxNesting = 200;

// Parses UTF-8 text (no byte-order mark). utf8Idents admits non-ASCII
// letters in identifiers, as in text that came with the UTF-8 mark.
// The line-length rule is checked on `text` itself.
TDfmObject ParseComponentText(std::string_view text, bool utf8Idents);

// Decodes the bytes of a component text: UTF-8 after its byte-order mark,
// otherwise 8-bit text in the system's code page; any other mark raises
// "ANSI or UTF8 encoding expected on line 1". Lines are checked for length
// on the original bytes. Then parses.
TDfmObject ParseComponentBytes(std::string_view bytes);

}  // namespace ds
