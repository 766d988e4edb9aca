#pragma once
// App delivery: "getapp" sends every app file of the terminal's app folder
// as terminal text, with the checksums of the table and label files each app
// names and of every image, so the terminal fetches only what it lacks;
// "checkver" sends the app version written in the first app file.
// Everything is read anew for each request; nothing is cached.

#include <cstdint>
#include <string>
#include <vector>

#include "service/ServerJson.h"
#include "service/ServerLog.h"

class TRequest;

inline constexpr const char* kNoAppFiles = "No app files on the server.";

// The commands, after the terminal lookup.
void HandleGetApp(TRequest& r);
void HandleCheckVer(TRequest& r);

// "getapp" up to the row update: adds "forms" (every app file, its "data"
// written by `dataRule`) and "images". appFolder ends with a delimiter.
void SendApp(TJsonObject& response, const std::string& appFolder, TLogObject& log,
             TJsonRule dataRule);
// "checkver": adds "ver" from the app section of the first app file, when
// it has one.
void SendAppVersion(TJsonObject& response, const std::string& appFolder, TLogObject& log);

// Full paths of the folder's app files in delivery order: "*.qlxxxx" (or,
// with `orOld`, "*.qlxx" when there is none), the one named "app" in any
// case first. Raises kNoAppFiles when there is none.
std::vector<std::string> CollectAppFiles(const std::string& appFolder, bool orOld);

// The app file's lines, read as UTF-8 (a byte-order mark is skipped,
// malformed bytes become U+FFFD).
std::vector<std::string> ReadAppLines(const std::string& path);

// The terminal text of an app held as component text: read into a new app
// document and written back in the terminal form. Raises the reader's
// message when the text's structure is broken.
std::vector<std::string> ComponentToTerminalText(const std::vector<std::string>& lines);

// A nameless terminal's name: "Client" and its Id with at least three digits.
std::string DefaultClientName(int64_t id);
