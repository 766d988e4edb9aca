#pragma once
// The cell rules of the terminal grid: the Status text, the platform image and
// the red colour of terminals that have been silent for more than 60 days.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Rtl.h"

namespace console {

// Status bits of a client row (numbered from 1).
constexpr uint8_t StatusReloadApp = 1;
constexpr uint8_t StatusReloadClient = 2;

// "" for a row without ClientId, "ok" for Status 0, else "Pending (" + the set
// bits among "app" and "client", joined by ", " + ")".
std::string StatusText(std::string_view ClientId, int64_t Status);

// The platform image of an exact ClientType: none (-1) for "", 1 "android",
// 2 "iOS", 3 "WP", 4 "win", 5 "CE", 0 for anything else.
int PlatformImageIndex(std::string_view ClientType);

// Days of silence after which a terminal's row is painted red.
constexpr double SilentDays = 60.0;

// True when today's midnight minus 60 days is later than LastContact.
bool IsSilentTooLong(rtl::TDateTime LastContact, rtl::TDateTime Today);

// Today's date at midnight.
rtl::TDateTime Today();

}  // namespace console
