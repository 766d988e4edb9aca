#include "service/ServerLog.h"

#include "platform/Cp1250.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

std::string LogLine(rtl::TDateTime now, const std::string& text) {
  return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + ": " + platform::EscapeControls(text);
}

void TMyLogObject::Log(const std::string& text) {
  const bool below = !logRoot.empty() && logFileName.compare(0, logRoot.size(), logRoot) == 0;
  const platform::TSafePath file =
      below ? platform::TSafePath(logRoot, std::string_view(logFileName).substr(logRoot.size()))
            : platform::TSafePath(logFileName);
  const std::string bytes = platform::Utf8ToCp1250(LogLine(rtl::Now(), text)) + "\r\n";
  std::lock_guard<std::mutex> guard(LogLock());
  platform::AppendBytesBeneath(file, bytes);
}
