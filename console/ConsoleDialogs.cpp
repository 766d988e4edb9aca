// Message boxes behind TConsoleDialogs.

#include "console/ConsoleDialogs.h"

#include "lib/gui/dsMsgBox.h"

void TConsoleDialogs::Info(const std::string& Text) { ds::MsgBoxInfo(Text); }

void TConsoleDialogs::Error(const std::string& Text) { ds::MsgBoxError(Text); }
