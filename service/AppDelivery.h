#pragma once
// App delivery: "getapp" sends every app file of the terminal's app folder
// as terminal text, with the checksums of the table and label files each app
// names and of every image, so the terminal fetches only what it lacks;
// "checkver" sends the app version written in the first app file.
// What the app files hold is read, and converted, once per file version
// (AppTexts); the checksums come from the service's sums kept per file
// version (FileSums). Every
// function may run in many request threads at once: each request owns its
// documents, texts and answer, and app files are only read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/SafeFs.h"
#include "service/ServerJson.h"
#include "service/ServerLog.h"

class TRequest;

inline constexpr const char* kNoAppFiles = "No app files on the server.";

// The commands, after the terminal lookup.
void HandleGetApp(TRequest& r);
void HandleCheckVer(TRequest& r);

// "getapp" up to the row update: adds "forms" (every app file, its "data"
// written by `dataRule`) and "images". A link met below the app folder
// refuses the command (platform::ELinkRefused).
void SendApp(TJsonObject& response, const platform::TSafePath& appFolder, TLogObject& log,
             TJsonRule dataRule);
// "checkver": adds "ver" from the app section of the first app file, when
// it has one.
void SendAppVersion(TJsonObject& response, const platform::TSafePath& appFolder, TLogObject& log);

// The folder's app files in delivery order: "*.qlxxxx" (or,
// with `orOld`, "*.qlxx" when there is none), the one named "app" in any
// case first. Raises kNoAppFiles when there is none, ELinkRefused when the
// folder (or one on the way) is a link.
std::vector<platform::TSafePath> CollectAppFiles(const platform::TSafePath& appFolder, bool orOld);

// An app file's lines; they view text the object owns, so a large file is
// held once.
class TAppText {
 public:
  // Splits at CR LF, CR or LF; a final line break adds no empty line.
  static TAppText FromText(std::string text);
  static TAppText FromLines(std::vector<std::string> lines);
  const std::vector<std::string_view>& Lines() const { return lines_; }

 private:
  struct Store {
    std::string text;
    std::vector<std::string> lines;
  };
  std::unique_ptr<Store> store_ = std::make_unique<Store>();
  std::vector<std::string_view> lines_;
};

// The app file read as UTF-8 (a byte-order mark is skipped, malformed bytes
// become U+FFFD).
TAppText ReadAppText(const platform::TSafePath& path);
// The same from the file's bytes.
TAppText AppTextOf(std::string bytes);

// The terminal text of an app held as component text: read into a new app
// document and written back in the terminal form. Raises the reader's
// message when the text's structure is broken.
std::vector<std::string> ComponentToTerminalText(const std::vector<std::string>& lines);

// A nameless terminal's name: "Client" and its Id with at least three digits.
std::string DefaultClientName(int64_t id);
