#include "service/ServerLog.h"

#include <functional>
#include <iterator>

#include "platform/Cp1250.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

std::mutex& LogLock(std::string_view file) {
  static std::mutex locks[64];
  return locks[std::hash<std::string_view>()(file) % std::size(locks)];
}

std::string Echo(std::string_view value, size_t limit) {
  // Characters are counted as UTF-8 lead bytes; the cut falls before one.
  size_t chars = 0, cut = value.size();
  for (size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) cut = i;
    ++chars;
  }
  if (chars <= limit) return std::string(value);
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(chars) + " characters)";
}

std::string BoundedMessage(std::string_view message) { return Echo(message, 4 * kEchoLimit); }

std::string LogLine(rtl::TDateTime now, const std::string& text) {
  return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + ": " + platform::EscapeControls(text);
}

void TMyLogObject::Log(const std::string& text) {
  const bool below = !logRoot.empty() && logFileName.compare(0, logRoot.size(), logRoot) == 0;
  const platform::TSafePath file =
      below ? platform::TSafePath(logRoot, std::string_view(logFileName).substr(logRoot.size()))
            : platform::TSafePath(logFileName);
  const std::string bytes = platform::Utf8ToCp1250(LogLine(rtl::Now(), text)) + "\r\n";
  platform::AppendBytesBeneath(file, bytes, &LogLock(logFileName));
}
