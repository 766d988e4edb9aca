#include "service/ServiceMain.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/dsFileUtils.h"
#include "platform/files/Paths.h"
#include "service/DMServer.h"

namespace {

// How long a stop waits for requests already running.
constexpr std::chrono::milliseconds kStopGrace(3000);

// Memory a burst of requests has freed goes back to the system at the next
// tick once the heap holds more than this unused.
constexpr size_t kKeptFreeBytes = 16u << 20;

void GiveBackFreedMemory() {
  if (mallinfo2().fordblks > kKeptFreeBytes) malloc_trim(0);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// "/install", "-install" and "--install" in any case.
bool IsSwitch(const std::string& arg, const char* name) {
  size_t i = 0;
  while (i < arg.size() && i < 2 && (arg[i] == '/' || arg[i] == '-')) ++i;
  return i > 0 && rtl::SameText(arg.substr(i), name);
}

// The value of "/name=value" (prefixed as switches are, the name in any
// case); nullopt when arg is not that switch.
std::optional<std::string> SwitchValue(const std::string& arg, const char* name) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || !IsSwitch(arg.substr(0, eq), name)) return std::nullopt;
  return arg.substr(eq + 1);
}

// Every connection takes a descriptor: the soft limit goes up to the hard
// one (which the unit sets).
void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// Stops the server, whose stop waits for the requests already running.
// Those are mostly quick, but one can wait far longer (on a database
// another program has locked): past the grace the process ends without
// them, as a kill would, which every write of the service survives
// (database transactions, all-or-nothing appends, files renamed into
// place).
void StopWithin(TServerDataModule& module, std::chrono::milliseconds grace) {
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, grace, [&] { return stopped; })) return;
    std::cerr << "Requests still running after " << grace.count()
              << " ms: the service ends without them" << std::endl;
    _exit(0);
  });
  module.StopServer();
  {
    std::lock_guard<std::mutex> lock(m);
    stopped = true;
  }
  cv.notify_one();
  watchdog.join();
}

}  // namespace

systemd::TServiceSandbox TStendarSrv::Sandbox() {
  systemd::TServiceSandbox sandbox;
  sandbox.user = kAccount;
  sandbox.dataFolder = ds::CommonAppDataDir(ds::DataSubDir);
  sandbox.dataBase = platform::CommonAppDataFolder();
  // A data folder moved by PROGRAMDATA is found by the service only when the
  // unit passes it on.
  const char* programData = std::getenv("PROGRAMDATA");
  if (programData != nullptr && *programData != '\0')
    sandbox.environment = std::string("PROGRAMDATA=") + programData;
  return sandbox;
}

void TStendarSrv::BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TStendarSrv::Run(const std::vector<std::string>& args) {
  bool install = false, uninstall = false, silent = false;
  for (const auto& a : args) {
    install |= IsSwitch(a, "install");
    uninstall |= IsSwitch(a, "uninstall");
    silent |= IsSwitch(a, "silent");
    // The data folder's root, given by a caller whose environment is not
    // passed on (pkexec): it stands for PROGRAMDATA.
    if (const auto programData = SwitchValue(a, "programdata")) {
      if (programData->empty())
        ::unsetenv("PROGRAMDATA");
      else
        ::setenv("PROGRAMDATA", programData->c_str(), 1);
    }
  }
  if (install || uninstall) {
    systemd::TUnitResult r = install ? systemd::InstallUnit(unitPlace, kName, kDisplayName,
                                                            platform::ProgramFileName(), Sandbox())
                                     : systemd::UninstallUnit(unitPlace, kName);
    // "/silent" quiets success only: a refusal always says why, on stderr,
    // where the console that ran it shows it.
    if (!r.ok)
      std::cerr << r.message << std::endl;
    else if (!silent)
      std::cout << r.message << std::endl;
    return r.ok ? 0 : 1;
  }
  return ServiceExecute();
}

int TStendarSrv::ServiceExecute() {
  RaiseOpenFileLimit();
  TServerDataModule module;
  try {
    module.PrepareDataFolder();
  } catch (const std::exception& e) {
    std::cerr << "The data folder is not ready: " << e.what() << std::endl;
  }
  module.StartServer();
  if (!module.Listening()) {
    std::cerr << "Not listening: the service stops" << std::endl;
    return 1;
  }

  // The timer's events run here, in the service thread, between waits for
  // the stop signal.
  const sigset_t set = StopSignals();
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(TServerDataModule::kTimerIntervalMs);
  auto nextTick = Clock::now() + interval;
  for (;;) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick - Clock::now());
    if (wait.count() <= 0) {
      module.Timer1Timer();
      GiveBackFreedMemory();
      nextTick += interval;
      if (nextTick < Clock::now()) nextTick = Clock::now() + interval;
      continue;
    }
    timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                static_cast<long>(wait.count() % 1000000000)};
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  std::cerr << "Stopping" << std::endl;
  StopWithin(module, kStopGrace);
  return 0;
}
