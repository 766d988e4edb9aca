/*
 * Keeps the process-wide format settings in one function-local static that FormatSettings reads
 * and SetFormatSettings overwrites, beside a separate, never-changed default copy.
 */
#include "platform/rtl/RtlFormatSettings.h"

#include "platform/rtl/Rtl.h"

namespace rtl {

namespace {
TFormatSettings& Current() {
  static TFormatSettings settings;
  return settings;
}
}  // namespace

const TFormatSettings& FormatSettings() { return Current(); }

// Copy-assigns in place, so references returned earlier by FormatSettings see the new values.
void SetFormatSettings(const TFormatSettings& settings) { Current() = settings; }

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

std::string SeparatorText(char16_t c) { return CodePointToUtf8(c); }

}  // namespace rtl
