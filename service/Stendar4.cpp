// Stendar4: the terminal communication service, run in the foreground (as a
// systemd service) or with "/install" / "/uninstall" [/silent].
#include <string>
#include <vector>

#include "service/ServiceMain.h"

int main(int argc, char** argv) {
  // Before any thread starts, so the stop signals reach only the service thread.
  TStendarSrv::BlockStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  TStendarSrv service;
  return service.Run(args);
}
