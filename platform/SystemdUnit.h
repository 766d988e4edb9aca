#pragma once
// Installing a program as a systemd service: the unit file in the unit
// folder, the service's own system account (`useradd`) and `systemctl` to
// enable it. The unit folder's root and the two programs can be moved
// (STENDAR_SYSTEMD_ROOT, STENDAR_SYSTEMCTL, STENDAR_USERADD), so installs
// can be tried without a running systemd; with the root moved, no account
// is created unless STENDAR_USERADD names a program.

#include <string>

namespace systemd {

struct TUnitPlace {
  std::string unitDir;    // folder of the unit files
  std::string systemctl;  // program used to reload and enable; may be missing
  std::string useradd;    // program that creates the account; may be missing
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
};

// The unit text of a Type=exec service running `execPath` (absolute).
std::string UnitText(const std::string& description, const std::string& execPath,
                     const TServiceSandbox& sandbox = {});

// The outcome of an install or uninstall: `ok` false means it failed, and
// `message` says what happened in one or more lines.
struct TUnitResult {
  bool ok = false;
  std::string message;
};

// Creates the sandbox's account when missing (useradd --system, with its own
// group), writes `<name>.service` and runs systemctl daemon-reload and
// enable; when systemctl or useradd is not available that step is left out
// and said so. A failing program's own reason is passed on in the message.
TUnitResult InstallUnit(const TUnitPlace& place, const std::string& name,
                        const std::string& description, const std::string& execPath,
                        const TServiceSandbox& sandbox = {});
// Disables (when systemctl is available) and removes `<name>.service`.
TUnitResult UninstallUnit(const TUnitPlace& place, const std::string& name);

}  // namespace systemd
