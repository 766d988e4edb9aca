// The table of commands: one line per command, matched exactly by "cmd".
#include "service/AppDelivery.h"
#include "service/AppPublishing.h"
#include "service/ClientLookup.h"
#include "service/FileTransfer.h"
#include "service/ServerProc.h"
#include "service/TableTransfer.h"

namespace {

// The middle field (lookup) is true for the commands that act on a registered terminal's row,
// checkin through clientver, and false for ping, login and the publishing commands; names compare
// with case, so only "SendImg" matches with capitals.
const TCommand kCommands[] = {
    // name, lookup, procedure
    {"ping", false, HandlePing},
    {"checkin", true, HandleCheckin},
    {"status", true, HandleStatus},
    {"release", true, HandleRelease},
    {"getapp", true, HandleGetApp},
    {"checkver", true, HandleCheckVer},
    {"getcsv", true, HandleGetCsv},
    {"csv", true, HandleCsv},
    {"crc", true, HandleCrc},
    {"tbl", true, HandleTbl},
    {"getfile", true, HandleGetFile},
    {"getimg", true, HandleGetImg},
    {"SendImg", true, HandleSendImg},
    {"getclient", true, HandleGetClient},
    {"clientver", true, HandleClientVer},
    {"login", false, HandleLogin},
    {"list", false, HandleList},
    {"del", false, HandleDel},
    {"new", false, HandleNew},
    {"initpublish", false, HandleInitPublish},
    {"putapp", false, HandlePutApp},
    {"putimg", false, HandlePutImg},
    {"putlbl", false, HandlePutLbl},
    {"putcsv", false, HandlePutCsv},
};

}  // namespace

// Scans the 24 entries in order and returns the first whose name equals cmd exactly; an unknown or
// empty cmd gives nullptr.
const TCommand* FindCommand(std::string_view cmd) {
  for (const auto& c : kCommands)
    if (cmd == c.name) return &c;
  return nullptr;
}
