#include "service/ServerLog.h"

#include "platform/TextFile.h"

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

std::string LogLine(rtl::TDateTime now, const std::string& text) {
  return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + ": " + text;
}

void TMyLogObject::Log(const std::string& text) {
  std::lock_guard<std::mutex> guard(LogLock());
  platform::AppendTextLine(logFileName, LogLine(rtl::Now(), text), platform::TextEncoding::Ansi);
}
