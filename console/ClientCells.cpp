// Cell rules of the terminal grid.

#include "console/ClientCells.h"

#include <cmath>

#include "lib/dsUtils.h"

namespace console {

std::string StatusText(std::string_view ClientId, int64_t Status) {
  if (ClientId.empty()) return "";
  if (Status == 0) return "ok";
  // Status is cut to 32 bits for the bit test; with both bits set the text is "Pending (app,
  // client)", and with only the client bit set it is "Pending (client)".
  const auto bits = static_cast<int32_t>(Status);
  std::string pending;
  if (ds::BitIsSet(bits, StatusReloadApp)) pending = "app";
  if (ds::BitIsSet(bits, StatusReloadClient)) {
    if (!pending.empty()) pending += ", ";
    pending += "client";
  }
  return "Pending (" + pending + ")";
}

int PlatformImageIndex(std::string_view ClientType) {
  if (ClientType.empty()) return -1;
  static constexpr std::string_view kTypes[] = {"android", "iOS", "WP", "win", "CE"};
  // The list index plus one is the image, which leaves 0 for any other type; the match is
  // case-sensitive, so "ios" gives 0.
  for (int i = 0; i < 5; ++i) {
    if (ClientType == kTypes[i]) return i + 1;
  }
  return 0;
}

bool IsSilentTooLong(rtl::TDateTime LastContact, rtl::TDateTime Today) {
  // The test is strict: a LastContact exactly 60 days before today's midnight is not yet red.
  return Today - SilentDays > LastContact;
}

// Dropping the fraction of the day leaves the date at midnight.
rtl::TDateTime Today() { return std::floor(rtl::Now()); }

}  // namespace console
