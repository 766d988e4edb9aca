#pragma once
// Installing a program as a systemd service: the unit file in the unit
// folder, the service's own system account (`useradd`) and `systemctl` to
// enable it. The unit folder's root and the two programs can be moved
// (STENDAR_SYSTEMD_ROOT, STENDAR_SYSTEMCTL, STENDAR_USERADD), so installs
// can be tried without a running systemd; with the root moved, no account
// is created unless STENDAR_USERADD names a program, and the places are not
// checked against the sandbox (that unit is not for this machine's systemd).
// The data folder is made the account's wherever the account exists.

#include <sys/types.h>

#include <optional>
#include <string>

namespace systemd {

// The ids a service's account gives what is made for it: its user, and the
// group of its name (else its own group).
struct TAccountIds {
  uid_t uid;
  gid_t gid;
};
// nullopt when there is no account of that name.
std::optional<TAccountIds> AccountIds(const std::string& user);

struct TUnitPlace {
  std::string unitDir;    // folder of the unit files
  std::string systemctl;  // program used to reload and enable; may be missing
  std::string useradd;    // program that creates the account; empty: none is made
  // Refuse a program or data folder the unit's sandbox cannot reach.
  bool checkPlaces = true;
};

// The place from the environment, else /etc/systemd/system and the first
// systemctl and useradd on PATH (or in /usr/sbin).
TUnitPlace DefaultPlace();

// How the service runs: as its own system account (with a group of the
// same name, which the users who share the data folder join), sandboxed,
// writing only its data folder.
struct TServiceSandbox {
  std::string user;         // empty: no account, the service runs as root
  std::string dataFolder;   // absolute; below /var/lib it is the StateDirectory=
  std::string environment;  // one NAME=value the service needs, or empty
  // The folder holding dataFolder that is not the service's own ("/var/lib",
  // $PROGRAMDATA); the folders between the two are. Empty: dataFolder's parent.
  std::string dataBase = {};
};

// The unit text of a Type=exec service running `execPath` (absolute). A
// failed start is tried again every few seconds for as long as it fails
// (a port held by another program is freed some time).
std::string UnitText(const std::string& description, const std::string& execPath,
                     const TServiceSandbox& sandbox = {});

// The outcome of an install or uninstall: `ok` false means it failed, and
// `message` says what happened in one or more lines.
struct TUnitResult {
  bool ok = false;
  std::string message;
};

// The setting of the sandbox that hides `path` (absolute) from the service
// ("ProtectHome=" for /home, /root and /run/user, "PrivateTmp=" for /tmp
// and /var/tmp, "PrivateDevices=" for /dev), or "" when it stays visible.
std::string SandboxHides(const std::string& path);

// The first folder on the way to `path`, or `path` itself, that the account
// `user` may not pass (search permission; execute for a file), or "" when
// every existing part of the path is open to it. An account that does not
// exist yet counts as any other user; root passes everywhere.
std::string ClosedTo(const std::string& path, const std::string& user);

// Makes the data folder the service's: creates it outside /var/lib when
// missing (as systemd makes a StateDirectory=: missing parents 0755), opens
// the folders between dataBase and it that are closed to the account (0755),
// and gives it with all it holds to the account and the group of its name,
// folders 2770 and files 660, never following a link and never changing a
// file that could have been linked in from elsewhere (such a file is given
// as a copy: platform::GiveTreeBeneath). Below /var/lib systemd would give
// the owner at start but keep the modes. Where that cannot be done, or a
// file the service writes (Stendar4.ini, clients.abs and its journal) stays
// one it cannot write, refuses saying why and what to do. Without the
// account, only creates the folder.
TUnitResult TakeOverDataFolder(const TServiceSandbox& sandbox);

// Refuses paths the unit cannot name (a control character, a relative data
// folder) and, when the place checks them, a program or data folder the
// sandbox cannot reach (saying why and what to do); creates the sandbox's
// account when missing (useradd --system, with its own group or the existing
// group of its name), refusing when it cannot; makes the data folder the
// account's (TakeOverDataFolder); writes `<name>.service` and runs systemctl
// daemon-reload and enable. When systemctl is not available, or the place
// names no useradd, that step is left out and said so. A failing program's
// own reason is passed on in the message.
TUnitResult InstallUnit(const TUnitPlace& place, const std::string& name,
                        const std::string& description, const std::string& execPath,
                        const TServiceSandbox& sandbox = {});
// Stops and disables the service (when systemctl is available), then
// removes `<name>.service`; a service that cannot be stopped keeps its unit.
TUnitResult UninstallUnit(const TUnitPlace& place, const std::string& name);

}  // namespace systemd
