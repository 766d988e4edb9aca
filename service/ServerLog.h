#pragma once
// The service's log sink: one time-stamped line per event, appended to a
// terminal's log.txt or the data folder's, kept open between lines.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/Paths.h"
#include "platform/rtl/Rtl.h"

// Abstract log sink handed to every command procedure.
class TLogObject {
 public:
  virtual ~TLogObject() = default;
  virtual void Log(const std::string& text) = 0;
};

// Appends "yyyy-mm-dd hh:nn:ss: text" + CR LF in the ANSI code page to
// logFileName, creating the file (not its folder) when missing; lines reach
// each file whole, in the order they are logged. Raises
// when the file cannot be created or written, or when a link lies on the
// way below logRoot (the file's own folder when logRoot is empty).
class TMyLogObject : public TLogObject {
 public:
  void Log(const std::string& text) override;
  std::string logFileName;
  std::string logRoot;  // a folder holding logFileName, ending with "/"
};

// One log line (without its line break) for the moment `now`. Control
// characters of the text are written escaped (EscapeControls), so no text
// can start a line of its own.
std::string LogLine(rtl::TDateTime now, const std::string& text);

// The text with its control characters escaped as in a log line.
using platform::EscapeControls;

// Most characters of a value an error echoes.
constexpr size_t kEchoLimit = 1000;
// A value as an error's message echoes it: up to `limit` characters (code
// points) as they stand; a longer value gives its first `limit`
// characters, "..." and its length: "abc... (50331648 characters)".
std::string Echo(std::string_view value, size_t limit = kEchoLimit);
// An error's message as its answer and log line carry it: a message that
// echoes values only through Echo stays whole, any other is cut as Echo
// cuts a value.
std::string BoundedMessage(std::string_view message);
