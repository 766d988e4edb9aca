#pragma once
// The service shell `TStendarSrv`: the command line ("/install",
// "/uninstall", "/silent", "/programdata=<folder>" in place of PROGRAMDATA) and the service
// thread's body, which runs the server data module in the foreground until SIGTERM or SIGINT.

#include <string>
#include <vector>

#include "platform/os/SystemdUnit.h"

class TStendarSrv {
 public:
  static constexpr const char* kName = "StendarSrv";
  static constexpr const char* kDisplayName = "Quillon Stendar";
  // The installed service's own system account and group; the console's
  // users join the group to share the data folder.
  static constexpr const char* kAccount = "stendar";

  // How the installed service runs: as kAccount, writing only the data folder.
  static systemd::TServiceSandbox Sandbox();

  // Blocks SIGTERM and SIGINT in the calling thread (and so in every thread
  // it starts later); call first thing in main.
  static void BlockStopSignals();

  // Runs the program: installs or uninstalls the unit when asked, else runs
  // the service until it is told to stop. Returns the exit code.
  int Run(const std::vector<std::string>& args);

  // The service thread's body: prepares the data folder, starts the server,
  // ticks the 6-second timer until a stop signal arrives, stops the server.
  // Returns the exit code: 0 after a stop signal, 1 when the server could
  // not listen (so that systemd sees the failure and restarts it).
  int ServiceExecute();

  // Where the unit goes; the default comes from the environment.
  systemd::TUnitPlace unitPlace = systemd::DefaultPlace();
};
