#pragma once
// Table transfer: "getcsv" sends a whole table file, "csv" sends it in chunks
// (only the lines added since the version the terminal confirmed, when
// FullUpload is off), "crc" records the confirmed version, and "tbl" appends
// records from a terminal to a file after a raw copy and a backup.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/JsonValue.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/SafeFs.h"
#include "service/ServerJson.h"
#include "service/ServerLog.h"

class TRequest;

// The commands, after the terminal lookup.
void HandleGetCsv(TRequest& r);
void HandleCsv(TRequest& r);
void HandleCrc(TRequest& r);
void HandleTbl(TRequest& r);

// "getcsv": adds "data" (the file's whole text, decoded, streamed into the
// answer) and "filename". No link below toTerminal is followed.
void SendTable(const json::TJsonValue& request, TJsonObject& response,
               const platform::TSafePath& toTerminal, TLogObject& log, TJsonRule rule);

// "csv": one chunk of at most chunkSize characters (plus two per line; the
// line that passes the limit is included) from "offset" on. Unless `full`,
// a version copy goes to the uploads folder and only the lines added since
// the version `confirmed` are sent when every earlier line is unchanged.
void SendTableChunk(const json::TJsonValue& request, TJsonObject& response,
                    const platform::TSafePath& toTerminal, TLogObject& log, bool full,
                    int32_t chunkSize, const std::string& confirmed,
                    const platform::TSafePath& uploadsFolder, TJsonRule rule);

// Tests only: "csv" calls hook (on its request's thread) after comparing an
// indexed table with the terminal's earlier version, before cutting the
// chunk. An empty hook (the default) does nothing.
void SetAfterTableComparison(std::function<void()> hook);

// "tbl": saves the records of "data" to the raw copy rawCopy, checks
// "count", then, one upload at a time in the process (AppendInTurn), backs
// the target up into fromTerminal's folder "backup" (when it exists) and
// appends the records to fromTerminal + target, all or nothing and synced.
void ReceiveTable(const json::TJsonValue& request, const platform::TSafePath& fromTerminal,
                  const platform::TSafePath& rawCopy, TLogObject& log, const std::string& target);

// The target name of "tbl": "customname" with its placeholders replaced, or
// the file name when there is none. dateTimeFormat empty means each
// placeholder's own pattern. Raises when the result is not one file name.
std::string UploadTargetName(const std::string& fileName, const std::string& customName,
                             const std::string& clientName, const std::string& dateTimeFormat,
                             rtl::TDateTime now);
