#pragma once
// The service's log sink: one time-stamped line per event, appended to a
// terminal's log.txt or the data folder's, every write under one lock.

#include <mutex>
#include <string>

#include "platform/DelphiRtl.h"

// Abstract log sink handed to every command procedure.
class TLogObject {
 public:
  virtual ~TLogObject() = default;
  virtual void Log(const std::string& text) = 0;
};

// Appends "yyyy-mm-dd hh:nn:ss: text" + CR LF in the ANSI code page to
// logFileName, creating the file (not its folder) when missing. Raises
// when the file cannot be created or written.
class TMyLogObject : public TLogObject {
 public:
  void Log(const std::string& text) override;
  std::string logFileName;
};

// Serialises every log write of the process.
std::mutex& LogLock();

// One log line (without its line break) for the moment `now`.
std::string LogLine(rtl::TDateTime now, const std::string& text);
