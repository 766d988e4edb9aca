#pragma once
// Installing a program as a systemd service: the unit file in the unit
// folder and `systemctl` to enable it. The unit folder's root and the
// `systemctl` program can be moved (STENDAR_SYSTEMD_ROOT, STENDAR_SYSTEMCTL),
// so installs can be tried without a running systemd.

#include <string>

namespace systemd {

struct TUnitPlace {
  std::string unitDir;    // folder of the unit files
  std::string systemctl;  // program used to reload and enable; may be missing
};

// The place from the environment, else /etc/systemd/system and the first
// systemctl on PATH.
TUnitPlace DefaultPlace();

// The unit text of a Type=exec service running `execPath` (absolute).
std::string UnitText(const std::string& description, const std::string& execPath);

// The outcome of an install or uninstall: `ok` false means it failed, and
// `message` says what happened in one or more lines.
struct TUnitResult {
  bool ok = false;
  std::string message;
};

// Writes `<name>.service` and runs systemctl daemon-reload and enable; when
// systemctl is not available the unit is written and not enabled.
TUnitResult InstallUnit(const TUnitPlace& place, const std::string& name,
                        const std::string& description, const std::string& execPath);
// Disables (when systemctl is available) and removes `<name>.service`.
TUnitResult UninstallUnit(const TUnitPlace& place, const std::string& name);

}  // namespace systemd
