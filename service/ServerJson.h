#pragma once
// The JSON text of the service's answers: the three string rules, the extra
// escaping of Base64 for iOS terminals, the Base64 text form of files, file
// checksums and cutting one section out of a sectioned text.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/HttpServer.h"

// The three ways a string value is written.
enum class TJsonRule {
  Plain,    // only the double quote is escaped
  String2,  // also backslash, slash, CR and LF (`TJSONString2`)
  String3,  // as String2, and TAB, VT and U+0001 become \t (`TJSONString3`)
};

// The quoted JSON text of `text` by the rule.
std::string JsonString(std::string_view text, TJsonRule rule);
// Appends the text escaped by the rule, without the quotes (for values
// written piece by piece).
void AppendJsonEscaped(std::string& out, std::string_view text, TJsonRule rule);
// The same for whole lines: every line break (CR LF, CR or LF) is written as
// CR LF, and text that does not end in a line break gets one.
void AppendJsonLines(std::string& out, std::string_view text, TJsonRule rule);

// An answer object: pairs stand in the order they are added.
class TJsonArray;
class TJsonObject {
 public:
  void AddString(std::string_view name, std::string_view text, TJsonRule rule = TJsonRule::Plain);
  void AddNumber(std::string_view name, int64_t value);
  void AddObject(std::string_view name, const TJsonObject& value);
  void AddArray(std::string_view name, const TJsonArray& value);
  // Adds a value that is already JSON text (a large string written piece by
  // piece, so that it is not copied once more).
  void AddJson(std::string_view name, std::string_view json);
  // Adds a value that `write` appends as JSON text straight to the answer,
  // so a value of any size is held once.
  void AddJson(std::string_view name, const std::function<void(std::string& out)>& write);
  // Puts bytes kept elsewhere (a large text many answers send alike) at the
  // end of the text as though appended, without copying them in; small ones
  // are copied. May be called from within a write of AddJson.
  void AppendShared(std::shared_ptr<const std::string> bytes);
  size_t Count() const { return count_; }
  // A point to cut the object back to (Undo) when a later step fails and
  // the pairs added since must not be sent.
  struct TMark {
    size_t size = 0, count = 0, shared = 0;
  };
  TMark Mark() const { return {body_.size(), count_, shared_.size()}; }
  void Undo(TMark mark);
  // Compact text: no blanks or line breaks are added.
  std::string ToString() const;
  // The text, taken out of the object (no copy of a large answer); the
  // object is empty afterwards.
  std::string TakeString();
  // The same, with the shared bytes left apart (put in place when sent).
  std::string TakeString(std::vector<http::THttpSharedPart>& shared);

 private:
  void Name(std::string_view name);
  std::string body_ = "{";                     // the text so far, without the closing brace
  std::vector<http::THttpSharedPart> shared_;  // put into body_ where it is sent
  size_t count_ = 0;
};

class TJsonArray {
 public:
  void AddString(std::string_view text, TJsonRule rule = TJsonRule::Plain);
  void AddNumber(int64_t value);
  void AddObject(const TJsonObject& value);
  size_t Count() const { return count_; }
  std::string ToString() const { return "[" + body_ + "]"; }

 private:
  void Separate();
  std::string body_;
  size_t count_ = 0;
};

// CR -> \r, LF -> \n, VT, TAB and U+0001 -> \t, then every character at or
// below U+0020 trimmed from both ends.
std::string EscapeForIOS(std::string_view text);

// Standard Base64 cut into 76-character lines, each followed by CR LF;
// empty bytes give empty text.
std::string Base64Text(std::string_view bytes);

// The MD5 of the file's bytes as 32 upper-case hex digits; raises the file
// system's error when the file cannot be read. Each version of a file is
// read once: the sum is kept by the file's identity (FileSums).
std::string FileMD5(const std::string& fileName);

// Lines after the last line equal to `beginMarker` (index 0 when none) up to
// the line before the last line equal to `endMarker` (none when missing).
std::vector<std::string> GetSubList(const std::vector<std::string>& lines,
                                    std::string_view beginMarker, std::string_view endMarker);
// The same over lines that view a text held elsewhere.
std::vector<std::string_view> GetSubList(std::span<const std::string_view> lines,
                                         std::string_view beginMarker, std::string_view endMarker);
