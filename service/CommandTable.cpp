// The table of commands: one line per command, matched exactly by "cmd".
#include "service/ClientLookup.h"
#include "service/ServerProc.h"

namespace {

const TCommand kCommands[] = {
    // name, lookup, procedure
    {"ping", false, HandlePing},
    {"checkin", true, HandleCheckin},
    {"status", true, HandleStatus},
    {"release", true, HandleRelease},
};

}  // namespace

const TCommand* FindCommand(std::string_view cmd) {
  for (const auto& c : kCommands)
    if (cmd == c.name) return &c;
  return nullptr;
}
