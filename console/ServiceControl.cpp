// The main window's control of the terminal service: its state in the info
// bar, and installing, starting and restarting it.

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>

#include "console/FMainConfigure.h"
#include "console/WaitCursor.h"
#include "lib/dsFileUtils.h"
#include "platform/CapturedProcess.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kServiceName = "StendarSrv";
// How long an install may take, and how long its unit may take to appear.
constexpr int kInstallLimitMs = 300000;
constexpr int kUnitAppearsMs = 10000;

std::string FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    start = end + 1;
  }
  return "";
}

// Sets a flag for the life of the object.
struct TBusy {
  explicit TBusy(bool& f) : flag(f) { flag = true; }
  ~TBusy() { flag = false; }
  bool& flag;
};

}  // namespace

void TVarnekForm::CheckServiceStatus() {
  // The list, and every service of it, is renewed: the old entry goes first.
  FServiceInfo = nullptr;
  FServiceStatus = TMyServiceStatus::ssNotInstalled;
  FServiceManager.SetActive(false);
  TWaitCursor wait;
  FServiceManager.SetActive(true);
  for (int i = 0; i < FServiceManager.ServiceCount(); ++i) {
    TServiceInfo* service = FServiceManager.Services(i);
    if (service->ServiceName() != kServiceName) continue;  // exact, case-sensitive
    FServiceInfo = service;
    FServiceStatus = service->State() == ssRunning ? TMyServiceStatus::ssRunning
                                                   : TMyServiceStatus::ssNotRunning;
    return;
  }
}

void TVarnekForm::UpdateServerStatus() {
  try {
    CheckServiceStatus();
  } catch (const std::exception& e) {
    FServiceInfo = nullptr;
    FServiceStatus = TMyServiceStatus::ssNotInstalled;
    ShowInfo(std::string("The server's state could not be checked: ") + e.what(), "", nullptr);
    return;
  }
  switch (FServiceStatus) {
    case TMyServiceStatus::ssNotInstalled:
      ShowInfo("Server not found.", "Install and run the server", [this] { InstallServer(); });
      break;
    case TMyServiceStatus::ssNotRunning:
      ShowInfo("Server not running.", "Run the server", [this] { RunServer(); });
      break;
    case TMyServiceStatus::ssRunning:
      ShowInfo("Server running", "", nullptr);
      break;
  }
}

void TVarnekForm::RunServer() {
  if (FServiceBusy) return;
  if (FServiceInfo == nullptr) {
    UpdateServerStatus();
    return;
  }
  TBusy busy(FServiceBusy);
  TWaitCursor wait;
  FServiceInfo->ServiceStart(true);
  UpdateServerStatus();
}

void TVarnekForm::RestartServer() {
  if (FServiceBusy) return;
  if (FServiceInfo == nullptr) {
    UpdateServerStatus();
    return;
  }
  TBusy busy(FServiceBusy);
  TWaitCursor wait;
  // A stopped service is only started: the new settings take effect either way.
  FServiceInfo->Query();
  if (InAccepts(FServiceInfo->Accepts(), saStop)) FServiceInfo->ServiceStop(true);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  FServiceInfo->ServiceStart(true);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  UpdateServerStatus();
}

void TVarnekForm::InstallServer() {
  if (FServiceBusy) return;
  TBusy busy(FServiceBusy);
  TWaitCursor wait;
  const std::string program =
      FServiceProgram.empty() ? ds::GetAppPath() + "Stendar4" : FServiceProgram;
  if (!platform::FileExists(program)) {
    UpdateServerStatus();
    throw rtl::Exception("The service program " + program + " was not found.");
  }
  std::vector<std::string> args = {"/install", "/silent"};
  std::string runner = program;
  const bool admin = FRunsAsAdmin.value_or(::geteuid() == 0);
  if (!admin) {
    // The desktop's way of asking for administrator rights.
    runner = FindOnPath("pkexec");
    if (runner.empty()) {
      throw rtl::Exception(
          "Installing the server needs administrator rights. Start the console as root, or "
          "install pkexec (package \"pkexec\") so that the console can ask for them.");
    }
    args.insert(args.begin(), program);
  }
  platform::TCaptureOptions options;
  options.idle = FServiceManager.OnIdle;
  options.limitMs = kInstallLimitMs;
  const platform::TCapturedRun run = platform::RunCaptured(runner, args, options);
  if (!run.started || run.timedOut || run.exitCode != 0) {
    UpdateServerStatus();
    if (!run.started) throw rtl::Exception("Could not run " + runner + ": " + run.error);
    if (!admin && (run.exitCode == 126 || run.exitCode == 127)) {
      throw rtl::Exception("The server was not installed: administrator rights were not given.");
    }
    std::string message = "The server was not installed (" + program + " ended with code " +
                          std::to_string(run.exitCode) + ").";
    if (!run.err.empty()) message += "\n" + run.err;
    throw rtl::Exception(message);
  }
  // Wait until the new unit is known rather than a fixed time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnitAppearsMs);
  while (true) {
    try {
      CheckServiceStatus();
    } catch (const std::exception&) {
    }
    if (FServiceInfo != nullptr || std::chrono::steady_clock::now() >= until) break;
    FServiceManager.IdleSleep(100);
  }
  UpdateServerStatus();
  FServiceBusy = false;
  RunServer();
}
