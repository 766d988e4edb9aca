#pragma once
// File and name helpers of the transfer commands: names taken from requests,
// folders taken from a terminal's row, sub-folders found without regard to
// case, no-replace copies, appends and lenient Base64.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/FileDescriptor.h"
#include "platform/http/JsonValue.h"
#include "platform/files/SafeFs.h"

// The pair of a request that a command reads directly; raises
// "The request has no "<name>"" when it is missing.
const json::TJsonValue& RequiredPair(const json::TJsonValue& request, std::string_view name);

using platform::Fd;

// Raises platform::EFOpenError / EFCreateError with the platform's message
// for errno `err`.
[[noreturn]] void RaiseOpenError(const std::string& path, int err);
[[noreturn]] void RaiseCreateError(const std::string& path, int err);

// The value when it is one file name (platform::IsValidName); otherwise
// raises "Invalid <pair> "<value>": it must be one <what> name", the value
// as Echo gives it. `what` is "file" or "folder".
const std::string& CheckName(const std::string& value, std::string_view pair,
                             std::string_view what = "file");

// The value of a pair that must be a whole number of 0 or more; raises
// "Invalid <pair> "<text>": it must be a whole number of 0 or more" (the
// text as Echo gives it).
int32_t WholeNumber(const std::string& text, std::string_view pair);

// A folder named by a column of the terminal's row, with a trailing
// delimiter. An empty column names no folder: raises "<column> is not set
// for this terminal" rather than falling back to the root or the current
// folder; a relative path raises "<column> "<value>" is not a full folder path".
std::string RowFolder(const std::string& value, std::string_view column);

// The sub-folder `name` of parent; an existing sub-folder whose name equals
// `name` without regard to case is used when there is no exact match ("win"
// finds "Win"). It is looked up without following links, and a linked
// sub-folder raises platform::ELinkRefused.
platform::TSafePath SubFolder(const platform::TSafePath& parent, std::string_view name);

// Bytes of Base64 text; every character outside the Base64 alphabet (line
// breaks, blanks, "=") is skipped.
std::string Base64DecodeLenient(std::string_view text);
