#pragma once
// App publishing and app lists: "login" and "list" (guarded by the service
// password) list the app folders; "new", "putapp", "putimg", "putlbl",
// "putcsv", "initpublish" and "del" create, fill, clear and delete one app
// folder of the apps folder. None of them identifies a terminal.

#include <string>

#include "platform/http/JsonValue.h"
#include "platform/files/SafeFs.h"

class TRequest;

inline constexpr const char* kWrongPassword = "Activation key does not match Telmar password.";

void HandleLogin(TRequest& r);
void HandleList(TRequest& r);
void HandleNew(TRequest& r);
void HandleDel(TRequest& r);
void HandleInitPublish(TRequest& r);
void HandlePutApp(TRequest& r);
void HandlePutImg(TRequest& r);
void HandlePutLbl(TRequest& r);
void HandlePutCsv(TRequest& r);

// The upload commands: appFolder must exist; no link below its root is
// followed.
// "putapp": lines of "data" as UTF-8 with a byte-order mark; ".qlxx" is
// stored as ".qlxxxx".
void PutApp(const platform::TSafePath& appFolder, const json::TJsonValue& request);
// "putimg": the bytes of the Base64 "data" into the folder "Images".
void PutImage(const platform::TSafePath& appFolder, const json::TJsonValue& request);
// "putlbl", "putcsv": lines of "data" in the ANSI code page into the folder
// "Labels" or "ToTerminal".
void PutLabel(const platform::TSafePath& appFolder, const json::TJsonValue& request);
void PutCsv(const platform::TSafePath& appFolder, const json::TJsonValue& request);

// Deletes the files of the folder (not of its sub-folders), read-only ones
// too; returns how many were deleted. A link entry is removed itself.
int DeleteFiles(const platform::TSafePath& folder);
// Deletes the folder with everything in it; what cannot be deleted stays.
// Linked folders are unlinked, never entered.
void DeleteFolder(const platform::TSafePath& folder);
