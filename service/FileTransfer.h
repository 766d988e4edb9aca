#pragma once
// File and client-program transfer: "getfile" and "getimg" send a file of the
// app folder in Base64, "SendImg" receives an image into the from-terminal
// folder, "getclient" sends the client program of the terminal's platform
// and "clientver" sends it only when the server holds a newer version.

#include <string>

#include "platform/http/JsonValue.h"
#include "platform/files/SafeFs.h"
#include "service/ServerJson.h"
#include "service/ServerLog.h"

class TRequest;

// The commands, after the terminal lookup.
void HandleGetFile(TRequest& r);
void HandleGetImg(TRequest& r);
void HandleSendImg(TRequest& r);
void HandleGetClient(TRequest& r);
void HandleClientVer(TRequest& r);

// Folders are reached without following links below them (a string folder
// ending with a delimiter is its own root); `ios` selects the iOS form of
// the Base64 text.
// "getfile": app folder + "filename", else its folder "Labels".
void SendLabelFile(const json::TJsonValue& request, TJsonObject& response,
                   const platform::TSafePath& appFolder, TLogObject& log, bool ios);
// "getimg": the app folder's "images" + "filename".
void SendImage(const json::TJsonValue& request, TJsonObject& response,
               const platform::TSafePath& appFolder, TLogObject& log, bool ios);
// "SendImg": the bytes of the Base64 "data" into fromTerminal + "filename".
void ReceiveImage(const json::TJsonValue& request, TJsonObject& response,
                  const platform::TSafePath& fromTerminal, TLogObject& log);
// "getclient": QuillonClient.exe of the client type's folder.
void SendClientExe(const json::TJsonValue& request, TJsonObject& response,
                   const platform::TSafePath& clientProgramFolder, TLogObject& log,
                   const std::string& clientType, bool ios);
// "clientver": the program of clientTypeFolder when "ver" is lower than
// the Ver of its ver.ini (default 1.0.0); empty "data" otherwise.
void SendClientVersion(const json::TJsonValue& request, TJsonObject& response,
                       const platform::TSafePath& clientTypeFolder, TLogObject& log, bool ios);

// The Base64 text form of bytes, escaped for iOS terminals.
std::string Base64Data(std::string_view bytes, bool ios);
