#pragma once
// Table `clients` and the terminal lookup: finding or registering a terminal
// by its "appid", stamping its row, "release", and the daily clean-up of
// terminals silent for more than 90 days.

#include <functional>
#include <string>

#include "platform/rtl/Rtl.h"

class TRequest;
namespace db {
class TConnectionPool;
}

// The message of a terminal that is not registered.
inline constexpr const char* kNotRegistered =
    "This device is not registered for use with the Stendar";

// Opens the request's connection on clients.abs unless it is open already.
void OpenClientsDatabase(TRequest& r);

// Finds (or, with AutoRegister, registers) the terminal, stamps its row,
// points the request's log to the terminal's log.txt, and leaves the query
// on the terminal's row. Raises on failure; nothing is written then.
void LookupClient(TRequest& r);

// Runs after every lookup, before its command, with the request's "cmd" and
// "appid" (for tests that come between the two); none when empty.
using TAfterLookupHook = std::function<void(const std::string& cmd, const std::string& appid)>;
void SetAfterClientLookup(TAfterLookupHook hook);

// "release": frees the terminal's row (every column but Id to null).
void HandleRelease(TRequest& r);

// The daily clean-up: blanks every row whose LastContact lies before the day
// 90 days before `today` (Id and Uploads stay), on a connection of the
// service's. Returns the number blanked.
int RemoveOldClients(db::TConnectionPool& clients, rtl::TDateTime today);
