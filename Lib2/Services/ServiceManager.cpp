/*
 * Lists systemd's service units through the systemctl program and drives them through a
 * service-control model of states, accepted controls, start types and dependents.
 * TServiceManager::SetActive creates the TSystemctl connection; RebuildServicesList then runs two
 * listings, merges their unit names and reads them all with one `show`, whose output ShowBlocks
 * turns into one property map per unit that feeds a TServiceInfo. A TServiceInfo re-reads its unit
 * with Query, keeps the latest map in LastProps, and runs start, stop, enable, disable, mask and
 * unmask commands through the manager's connection. Waits poll in WaitFor, which judges a start
 * with TStartWatch and sleeps in IdleSleep so OnIdle keeps running. Every TServiceInfo operation
 * reaches systemctl through TServiceManager::Systemctl(), so the manager must be active while they
 * run.
 */
#include "Lib2/Services/ServiceManager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/os/CapturedProcess.h"

namespace {

using systemctl_text::kStatusProps;
using systemctl_text::kTimeframe;
using systemctl_text::StateNumber;
constexpr const char* kIndexOutOfBounds = "Index out of bounds";

// State numbers of the status record.
constexpr uint32_t kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4, kPaused = 7;
// Accepted-controls bits.
constexpr uint32_t kAcceptStop = 1, kAcceptShutdown = 4;
// The own-process service type.
constexpr uint32_t kOwnProcess = 0x10;

// A steady clock, so deadlines and settle times are unaffected by changes to the wall clock; the
// values only mean something as differences.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An all-whitespace string gives ""; for example "  ab \n" gives "ab".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits on '\n' only: "a\n\nb\n" gives "a", "", "b" with no empty last line, and a '\r' stays on
// its line for Trim to remove.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs of spaces or tabs count as one separator, so no empty words are produced.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Checks each PATH directory for an executable file named Name and returns the first hit. Empty
// entries are skipped, and the `<=` bound lets the entry after the last colon be checked; for
// "/a::/b" only /a and /b are tried. Returns "" when nothing matches.
std::string FindProgram(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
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

// A service unit's name in a listing line ("" when the line names none).
std::string ServiceUnitOf(const std::string& line) {
  // Only the first word that is not a bullet decides: "ssh.service loaded active running" gives
  // "ssh.service", while "getty@.service ..." (a template) and "foo.socket ..." give "".
  for (const std::string& word : Words(line)) {
    if (word == "\xE2\x97\x8F" || word == "*") continue;  // the failed-unit bullet
    const std::string suffix = ".service";
    // The word must be longer than ".service", so ".service" on its own is rejected.
    if (word.size() > suffix.size() &&
        word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        word.find("@.") == std::string::npos) {
      return word;
    }
    return "";
  }
  return "";
}

std::string Prop(const std::map<std::string, std::string>& props, const std::string& key) {
  return systemctl_text::Property(props, key);
}

// The program and arguments of the first command of an ExecStart value
// ("{ path=/x ; argv[]=/x -a ; ignore_errors=no ; ... }").
std::string ExecArgv(const std::string& value) {
  const std::string key = "argv[]=";
  // For "{ path=/x ; argv[]=/x -a ; ignore_errors=no }" the text from after "argv[]=" up to the
  // next " ;" gives "/x -a"; without a following " ;" the rest of the value is taken, and without
  // "argv[]=" the whole value is trimmed.
  const size_t at = value.find(key);
  if (at == std::string::npos) return Trim(value);
  const size_t start = at + key.size();
  const size_t end = value.find(" ;", start);
  return Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Any other value, including "" for a missing UnitFileState, throws, so QueryConfig fails rather
// than guess a start type.
TServiceStartup StartupOf(const std::string& state) {
  static const std::set<std::string> automatic = {"enabled", "enabled-runtime"};
  static const std::set<std::string> manual = {"disabled",       "static",    "indirect",  "linked",
                                               "linked-runtime", "generated", "transient", "alias"};
  static const std::set<std::string> disabled = {"masked", "masked-runtime"};
  if (automatic.count(state)) return ssAutomatic;
  if (manual.count(state)) return ssManual;
  if (disabled.count(state)) return ssDisabled;
  throw rtl::Exception("Service Start Type unknown");
}

}  // namespace

// --- systemctl_text ---------------------------------------------------------------

namespace systemctl_text {

// --all adds loaded units that are inactive; the other options keep the output to one unit per row
// with no legend or pager.
std::vector<std::string> ListUnitsArgs() {
  return {"list-units", "--type=service", "--all", "--no-legend",
          "--plain",    "--no-pager",     "--full"};
}

// The unit-file listing adds installed services that are not loaded, such as disabled ones, which
// list-units does not show.
std::vector<std::string> ListUnitFilesArgs() {
  return {"list-unit-files", "--type=service", "--no-legend", "--no-pager", "--full"};
}

// For example ShowArgs({"a.service", "b.service"}, "Id,ActiveState") gives show --no-pager -p
// Id,ActiveState a.service b.service.
std::vector<std::string> ShowArgs(const std::vector<std::string>& Units, const std::string& Props) {
  std::vector<std::string> args = {"show", "--no-pager", "-p", Props};
  args.insert(args.end(), Units.begin(), Units.end());
  return args;
}

void AddServiceUnits(const std::string& Listing, std::vector<std::string>& Names) {
  for (const std::string& line : Lines(Listing)) {
    const std::string unit = ServiceUnitOf(line);
    // A linear search keeps each name once in first-seen order, so units from list-units stay
    // ahead of those that only the unit-file listing adds.
    if (!unit.empty() && std::find(Names.begin(), Names.end(), unit) == Names.end()) {
      Names.push_back(unit);
    }
  }
}

// Blocks are separated by blank lines. A blank line opens a new map only when the current one has
// entries, so repeated blank lines create no empty maps. The trailing empty map is dropped, so
// empty output gives an empty vector. "Id=a.service\nActiveState=active\n\nId=b.service\n" gives
// two maps.
std::vector<std::map<std::string, std::string>> ShowBlocks(const std::string& Out) {
  std::vector<std::map<std::string, std::string>> blocks(1);
  for (const std::string& raw : Lines(Out)) {
    const std::string line = Trim(raw);
    if (line.empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    // The split is at the first '=', so a value may itself contain '='; lines without one are
    // ignored.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A repeated property (several ExecStart lines) keeps its first value.
    blocks.back().emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// A missing key and an empty value both give "", so callers cannot tell them apart.
std::string Property(const std::map<std::string, std::string>& Props, const std::string& Key) {
  const auto it = Props.find(Key);
  return it == Props.end() ? "" : it->second;
}

// Both must hold: LoadState not-found together with inactive, failed or maintenance.
bool NotInstalled(const std::map<std::string, std::string>& Props) {
  return Property(Props, "LoadState") == "not-found" &&
         StateNumber(Property(Props, "ActiveState")) == kStopped;
}

// Unknown text, including "", gives 0, which ApplyStatus stores and State() rejects.
uint32_t StateNumber(const std::string& ActiveState) {
  const std::string& active = ActiveState;
  if (active == "activating") return kStartPending;
  if (active == "deactivating") return kStopPending;
  if (active == "active" || active == "reloading" || active == "refreshing") return kRunning;
  if (active == "inactive" || active == "failed" || active == "maintenance") return kStopped;
  return 0;
}

// Args[0] is the command because Run passes the caller's arguments here without the --host prefix:
// {"start", "x.service"} with exit code 5 and no standard error gives "systemctl start failed with
// exit code 5".
std::string FailureMessage(const std::vector<std::string>& Args, int ExitCode,
                           const std::string& Err) {
  std::string message = Trim(Err);
  if (message.empty()) {
    message = "systemctl " + (Args.empty() ? std::string() : Args[0]) + " failed with exit code " +
              std::to_string(ExitCode);
  }
  return message;
}

namespace {
// Result "exit-code" with Status "1" gives "exit-code, status 1"; Result "success" with Status "0"
// gives "it ended by itself"; an empty Result gives "failed".
std::string Reason(const std::string& Result, const std::string& Status) {
  std::string why = Result.empty() ? std::string("failed") : Result;
  if (why == "success") why = "it ended by itself";
  if (!Status.empty() && Status != "0") why += ", status " + Status;
  return why;
}
}  // namespace

std::string StartFailedMessage(const std::string& Result, const std::string& Status) {
  return "The service failed to start (" + Reason(Result, Status) + ")";
}

std::string StartFailedMessage(const std::map<std::string, std::string>& Props) {
  return "The service failed to start (" + StartFailureReason(Props) + ")";
}

std::string StartFailureReason(const std::map<std::string, std::string>& Props) {
  return Reason(Property(Props, "Result"), Property(Props, "ExecMainStatus"));
}

bool Retrying(const std::map<std::string, std::string>& Props) {
  // "auto-restart", and "auto-restart-queued" of newer systemd.
  return Property(Props, "SubState").rfind("auto-restart", 0) == 0;
}

// The initializers read FWasRetrying and FBeforeActive, so they depend on those members being
// declared before FBegan. A start counts as already begun unless the unit was retrying, stopped or
// stopping; an unknown ActiveState (state 0) also counts as begun.
TStartWatch::TStartWatch(const std::map<std::string, std::string>& Before, int64_t SettleMs)
    : FBeforeActive(Property(Before, "ActiveState")),
      FRestarts(Property(Before, "NRestarts")),
      FWasRetrying(Retrying(Before)),
      // A unit starting or running already takes the start as its own.
      FBegan(!FWasRetrying && StateNumber(FBeforeActive) != kStopped &&
             StateNumber(FBeforeActive) != kStopPending),
      FSettleMs(SettleMs) {}

// Until the start has begun, readings only show the old state and give Pending. After it begins, a
// fall back to retrying, a grown NRestarts, a failed ActiveState or a Result other than success
// fails the start. Running must last SettleMs without a break: with SettleMs 2000, a first running
// reading at 1000 gives Pending and one at 3000 gives Running.
TStartWatch::TVerdict TStartWatch::Judge(const std::map<std::string, std::string>& Props,
                                         int64_t NowMs) {
  const std::string active = Property(Props, "ActiveState");
  const std::string restarts = Property(Props, "NRestarts");
  const bool retrying = Retrying(Props);
  if (!FBegan) {
    // Until the start's job runs, the unit still reads as it was: stopped
    // (a failed unit keeps its old Result), or waiting for its next try,
    // which is the start's own.
    if (FWasRetrying) {
      FBegan = !retrying || restarts != FRestarts;
    } else {
      FBegan = active != FBeforeActive;
    }
    if (!FBegan) return TVerdict::Pending;
    // The restart counter is re-based when the start begins, so only restarts that come after it
    // count as failures.
    FRestarts = restarts;
  }
  const std::string result = Property(Props, "Result");
  if (active == "failed" || retrying || restarts != FRestarts ||
      (!result.empty() && result != "success")) {
    return TVerdict::Failed;
  }
  const uint32_t state = StateNumber(active);
  if (state == kRunning) {
    FSeenUp = true;
    if (FUpSince < 0) FUpSince = NowMs;
    return NowMs - FUpSince >= FSettleMs ? TVerdict::Running : TVerdict::Pending;
  }
  // Leaving running restarts the settle timer, so the next running reading has to last SettleMs
  // again.
  FUpSince = -1;
  // Up, then stopped by itself (an exit without failure is not tried again).
  if (FSeenUp && state == kStopped) return TVerdict::Failed;
  return TVerdict::Pending;
}

// An empty Program gives the sentence without the " at ..." part.
std::string Unreachable(const std::string& Program) {
  return "The service manager cannot be reached: systemctl was not found" +
         (Program.empty() ? std::string() : " at " + Program);
}

}  // namespace systemctl_text

// --- TSystemctl ------------------------------------------------------------------

TSystemctl::TSystemctl(std::string Program) : FProgram(std::move(Program)) {
  // An explicit path wins, then $STENDAR_SYSTEMCTL, then a PATH search; if all fail FProgram stays
  // "" and Available() is false.
  if (FProgram.empty()) {
    const char* env = std::getenv("STENDAR_SYSTEMCTL");
    FProgram = env && *env ? env : FindProgram("systemctl");
  }
}

// The executable check runs again on every call, so a program removed after construction is
// noticed at the next Run.
bool TSystemctl::Available() const {
  return !FProgram.empty() && ::access(FProgram.c_str(), X_OK) == 0;
}

// Returns standard output only. A program that cannot be started raises code 2, a run past LimitMs
// raises kTimeframe with code 1053, and a non-zero exit raises that exit code with standard error
// or FailureMessage's plain line.
std::string TSystemctl::Run(const std::vector<std::string>& Args, int LimitMs) const {
  if (!Available()) throw rtl::EOSError(2, systemctl_text::Unreachable(FProgram));
  std::vector<std::string> args;
  // --host goes in front, ahead of the caller's command.
  if (!Host.empty()) args = {"--host", Host};
  args.insert(args.end(), Args.begin(), Args.end());
  platform::TCaptureOptions options;
  options.idle = Idle;
  options.limitMs = LimitMs;
  const platform::TCapturedRun run = platform::RunCaptured(FProgram, args, options);
  if (!run.started) {
    throw rtl::EOSError(2, "The service manager cannot be reached: " + FProgram + ": " + run.error);
  }
  if (run.timedOut) throw rtl::EOSError(1053, kTimeframe);
  if (run.exitCode != 0) {
    throw rtl::EOSError(run.exitCode, systemctl_text::FailureMessage(Args, run.exitCode, run.err));
  }
  return run.out;
}

std::vector<std::map<std::string, std::string>> TSystemctl::Show(
    const std::vector<std::string>& Units, const std::string& Props) const {
  return systemctl_text::ShowBlocks(Run(systemctl_text::ShowArgs(Units, Props)));
}

// --- TServiceManager ------------------------------------------------------------

TServiceManager::TServiceManager() = default;

// Deactivating destroys the services before the connection they use is dropped.
TServiceManager::~TServiceManager() { SetActive(false); }

// Setting the current value again does nothing. Activation checks the program first, copies
// MachineName and the idle hook into the new connection, and builds the list. If building fails
// the connection is dropped again, so the manager stays inactive and the error reaches the caller.
// Deactivation clears the services, releases any lock and then drops the connection.
void TServiceManager::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    auto manager = std::make_unique<TSystemctl>(SystemctlPath);
    if (!manager->Available()) {
      throw rtl::EOSError(2, systemctl_text::Unreachable(manager->Program()));
    }
    manager->Host = FMachineName;
    // OnIdle is checked on each call, so it can be set or replaced after activation; the lambda
    // holds `this`, which the owned connection cannot outlive.
    manager->Idle = [this] {
      if (OnIdle) OnIdle();
    };
    FManager = std::move(manager);
    try {
      RebuildServicesList();
    } catch (...) {
      FManager.reset();
      throw;
    }
    return;
  }
  ClearServices();
  if (FLock) Unlock();
  FManager.reset();
}

void TServiceManager::ClearServices() { FServices.clear(); }

// Errors from either listing propagate with the list already cleared. Names are read in one
// `show`, and each block becomes a TServiceInfo named by its Id without ".service" ("ssh.service"
// gives "ssh"). Index is the position in list order; SortByDisplayName reorders the list without
// changing it.
void TServiceManager::RebuildServicesList() {
  if (!Active()) throw rtl::Exception("BuildServicesList only works when active");
  ClearServices();
  // The first listing's failure is the system's error.
  std::vector<std::string> names;
  systemctl_text::AddServiceUnits(FManager->Run(systemctl_text::ListUnitsArgs()), names);
  systemctl_text::AddServiceUnits(FManager->Run(systemctl_text::ListUnitFilesArgs()), names);
  // With no names at all, the `show` call is skipped and the list stays empty.
  if (names.empty()) return;
  // A failing second enumeration leaves the list empty without an error.
  std::vector<std::map<std::string, std::string>> blocks;
  try {
    blocks = FManager->Show(names, std::string(kStatusProps) + ",Description,UnitFileState");
  } catch (const std::exception&) {
    return;
  }
  std::set<std::string> listed;
  for (const auto& props : blocks) {
    std::string id = Prop(props, "Id");
    if (systemctl_text::NotInstalled(props) && Prop(props, "UnitFileState").empty()) {
      continue;  // named by a listing, yet not installed
    }
    const std::string suffix = ".service";
    // A non-zero compare means Id does not end in ".service"; such blocks are skipped, as are Ids
    // no longer than the suffix.
    if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix))
      continue;
    if (!listed.insert(id).second) continue;  // an alias of a unit already listed
    // The zeroed status record is filled from the same block by ApplyStatus straight away.
    auto info = std::make_unique<TServiceInfo>(*this, static_cast<int>(FServices.size()),
                                               id.substr(0, id.size() - suffix.size()),
                                               Prop(props, "Description"), TServiceStatusRecord{});
    info->ApplyStatus(props);
    FServices.push_back(std::move(info));
  }
}

TServiceInfo* TServiceManager::Services(int Index) const {
  if (Index < 0 || Index >= ServiceCount()) throw rtl::Exception(kIndexOutOfBounds);
  return FServices[static_cast<size_t>(Index)].get();
}

// Only ASCII letters are folded, and the first match wins. A missing name throws instead of
// returning null, which SearchDependents relies on.
TServiceInfo* TServiceManager::ServiceByName(const std::string& Name) const {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string wanted = lower(Name);
  for (const auto& s : FServices) {
    if (lower(s->ServiceName()) == wanted) return s.get();
  }
  throw rtl::Exception("Service not found");
}

void TServiceManager::SetMachineName(const std::string& Value) {
  // MachineName is copied into the connection at activation, so it only changes while inactive.
  if (Active()) throw rtl::Exception("Cannot change machine name while active");
  FMachineName = Value;
}

void TServiceManager::SetAllowLocking(bool Value) {
  if (Active()) throw rtl::Exception("Cannot change allow locking while active");
  FAllowLocking = Value;
}

// Only a flag is recorded; nothing is locked in systemd.
void TServiceManager::Lock() {
  if (!FAllowLocking) throw rtl::Exception("Locking of the service manager not allowed!");
  FLock = true;
}

void TServiceManager::Unlock() { FLock = false; }

void TServiceManager::DeleteService(int) { throw rtl::Exception("Not implemented"); }

void TServiceManager::SortByDisplayName() {
  // A stable sort keeps listing order among equal display names; the comparison is byte-wise and
  // so case-sensitive.
  std::stable_sort(FServices.begin(), FServices.end(), [](const auto& a, const auto& b) {
    return a->DisplayName() < b->DisplayName();
  });
}

// OnIdle runs at least once, even for Ms <= 0, and each sleep lasts at most 10 ms. For Ms = 25 it
// sleeps 10, 10 and then 5 ms, and runs the hook four times.
void TServiceManager::IdleSleep(int Ms) const {
  const int64_t end = NowMs() + Ms;
  while (true) {
    if (OnIdle) OnIdle();
    const int64_t left = end - NowMs();
    if (left <= 0) return;
    ::usleep(static_cast<useconds_t>(std::min<int64_t>(left, 10)) * 1000);
  }
}

// --- TServiceInfo -----------------------------------------------------------------

TServiceInfo::TServiceInfo(TServiceManager& Manager, int Index, std::string Name,
                           std::string Display, const TServiceStatusRecord& Status)
    : FIndex(Index),
      FServiceManager(&Manager),
      FServiceStatus(Status),
      FServiceName(std::move(Name)),
      FDisplayName(std::move(Display)) {}

TServiceInfo::~TServiceInfo() { CloseService(); }

// The access argument is ignored; the only effect is the flag, and the manager must be active.
void TServiceInfo::OpenService(uint32_t) {
  if (!FServiceManager->Active()) throw rtl::Exception("BuildServicesList only works when active");
  FHandle = true;
}

void TServiceInfo::CloseService() { FHandle = false; }

// The full map stays in LastProps for TStartWatch and StartFailedMessage. The unit counts as
// stoppable only with a known state other than stopped and CanStop not "no", so a missing CanStop
// counts as yes. The exit codes, checkpoint and wait hint are always reset to zero.
void TServiceInfo::ApplyStatus(const std::map<std::string, std::string>& Props) {
  LastProps = Props;
  FServiceStatus.dwServiceType = kOwnProcess;
  FServiceStatus.dwCurrentState = StateNumber(Prop(Props, "ActiveState"));
  const bool stoppable = Prop(Props, "CanStop") != "no" && FServiceStatus.dwCurrentState != 0 &&
                         FServiceStatus.dwCurrentState != kStopped;
  FServiceStatus.dwControlsAccepted = stoppable ? kAcceptStop | kAcceptShutdown : 0;
  FServiceStatus.dwWin32ExitCode = 0;
  FServiceStatus.dwServiceSpecificExitCode = 0;
  FServiceStatus.dwCheckPoint = 0;
  FServiceStatus.dwWaitHint = 0;
}

// One `show` of the status properties; an empty answer or a unit that NotInstalled reports raises
// code 1060, leaving the previous status untouched.
void TServiceInfo::Query() {
  const auto blocks = FServiceManager->Systemctl().Show({UnitName()}, kStatusProps);
  if (blocks.empty() || systemctl_text::NotInstalled(blocks[0])) {
    throw rtl::EOSError(1060, "The specified service does not exist as an installed service.");
  }
  ApplyStatus(blocks[0]);
}

// State numbers 1 to 7 map onto the enum by subtracting one (1 gives ssStopped, 4 gives
// ssRunning); 0 or any other number throws.
TServiceState TServiceInfo::State() {
  if (FLive) Query();
  const uint32_t s = FServiceStatus.dwCurrentState;
  if (s < 1 || s > 7) throw rtl::Exception("Service State unknown");
  return static_cast<TServiceState>(s - 1);
}

TServiceAccepts TServiceInfo::Accepts() {
  if (FLive) Query();
  TServiceAccepts set = 0;
  // Status bits become set positions: the stop and shutdown bits give saStop and saShutdown, the
  // value 5.
  if (FServiceStatus.dwControlsAccepted & kAcceptStop) set |= 1u << saStop;
  if (FServiceStatus.dwControlsAccepted & 2) set |= 1u << saPauseContinue;
  if (FServiceStatus.dwControlsAccepted & kAcceptShutdown) set |= 1u << saShutdown;
  return set;
}

// A wait for running is decided by TStartWatch; any other target only compares state numbers. The
// deadline is checked after each reading has been judged, so even a deadline already passed gets
// one judged reading. Polls are PollIntervalMs apart, with OnIdle running meanwhile.
void TServiceInfo::WaitFor(uint32_t Target, int64_t DeadlineMs,
                           const std::map<std::string, std::string>* Before) {
  using TVerdict = systemctl_text::TStartWatch::TVerdict;
  Query();
  std::optional<systemctl_text::TStartWatch> start;
  // Without Before, the first reading of this wait is the baseline, taken after the start was
  // asked for.
  if (Target == kRunning) start.emplace(Before ? *Before : LastProps, FServiceManager->SettleMs);
  while (true) {
    if (start) {
      // A start that failed will not reach running by waiting longer.
      const TVerdict verdict = start->Judge(LastProps, NowMs());
      if (verdict == TVerdict::Failed) {
        throw rtl::EOSError(1066, systemctl_text::StartFailedMessage(LastProps));
      }
      if (verdict == TVerdict::Running) return;
    } else if (FServiceStatus.dwCurrentState == Target) {
      return;
    }
    if (NowMs() >= DeadlineMs) throw rtl::EOSError(1053, kTimeframe);
    FServiceManager->IdleSleep(FServiceManager->PollIntervalMs);
    Query();
  }
}

namespace {
// Closes the service's handle when the operation ends, also on error.
struct THandleScope {
  TServiceInfo& info;
  ~THandleScope() { info.CloseService(); }
};
}  // namespace

void TServiceInfo::ServiceStart(bool Wait) {
  // The scope object closes the handle on every exit, including errors.
  OpenService(0);
  THandleScope scope{*this};
  // The deadline is taken before the start command, so the command's own run time counts against
  // WaitLimitMs.
  const int64_t deadline = NowMs() + FServiceManager->WaitLimitMs;
  std::map<std::string, std::string> before;
  if (Wait) {
    // The reading from before the start lets TStartWatch tell the start's effect from the unit's
    // old state, such as an old failed Result.
    Query();
    before = LastProps;
  }
  std::vector<std::string> args = {"start"};
  // --no-block returns once the job is queued, without waiting for it.
  if (!Wait) args.push_back("--no-block");
  args.push_back(UnitName());
  FServiceManager->Systemctl().Run(args, FServiceManager->WaitLimitMs);
  if (Wait) WaitFor(kRunning, deadline, &before);
}

void TServiceInfo::ServiceStop(bool Wait) {
  // The check uses a fresh reading only when Live; otherwise it uses the status from the last
  // reading.
  if (!InAccepts(Accepts(), saStop)) throw rtl::Exception("Service cannot be Stopped");
  OpenService(0);
  THandleScope scope{*this};
  const int64_t deadline = NowMs() + FServiceManager->WaitLimitMs;
  std::vector<std::string> args = {"stop"};
  if (!Wait) args.push_back("--no-block");
  args.push_back(UnitName());
  FServiceManager->Systemctl().Run(args, FServiceManager->WaitLimitMs);
  if (Wait) WaitFor(kStopped, deadline);
}

void TServiceInfo::ServicePause(bool) {
  if (!InAccepts(Accepts(), saPauseContinue)) throw rtl::Exception("Service cannot be paused");
}

void TServiceInfo::ServiceContinue(bool) {
  if (!InAccepts(Accepts(), saPauseContinue)) throw rtl::Exception("Service cannot be continued");
}

void TServiceInfo::SetState(TServiceState Value) {
  // When Live, State() already reads again, so each path gets exactly one fresh reading here.
  if (!FLive) Query();
  const int64_t deadline = NowMs() + FServiceManager->WaitLimitMs;
  // Pending states are waited out first, all against one deadline, so the action starts from a
  // settled state.
  switch (State()) {
    case ssStartPending:
    case ssContinuePending:
      WaitFor(kRunning, deadline);
      break;
    case ssStopPending:
      WaitFor(kStopped, deadline);
      break;
    case ssPausePending:
      WaitFor(kPaused, deadline);
      break;
    default:
      break;
  }
  const TServiceState s = State();
  switch (Value) {
    case ssStopped:
      if (s != ssStopped) ServiceStop(true);
      break;
    case ssRunning:
      if (s == ssStopped) ServiceStart(true);
      if (s == ssPaused) ServiceContinue(true);
      break;
    // Start then pause; if the pause throws, the unit is stopped again before the error
    // propagates.
    case ssPaused:
      if (s == ssStopped) {
        ServiceStart(true);
        try {
          ServicePause(true);
        } catch (...) {
          ServiceStop(true);
          throw;
        }
      } else if (s == ssRunning) {
        ServicePause(true);
      }
      break;
    default:
      // A transitional target throws only after any pending wait above has finished.
      throw rtl::Exception("Cannot set a transitional state in TServiceInfo.");
  }
}

// Unlike Query, any LoadState of not-found raises, whatever ActiveState says. If StartupOf throws,
// FConfigQueried stays false and the next accessor queries again.
void TServiceInfo::QueryConfig() {
  OpenService(0);
  THandleScope scope{*this};
  const auto blocks =
      FServiceManager->Systemctl().Show({UnitName()}, "Id,LoadState,ExecStart,User,UnitFileState");
  if (blocks.empty() || Prop(blocks[0], "LoadState") == "not-found") {
    throw rtl::EOSError(1060, "The specified service does not exist as an installed service.");
  }
  const auto& props = blocks[0];
  FOwnProcess = true;
  FInteractive = false;
  FStartType = StartupOf(Prop(props, "UnitFileState"));
  FBinaryPath = ExecArgv(Prop(props, "ExecStart"));
  FUserName = Prop(props, "User");
  FConfigQueried = true;
}

bool TServiceInfo::OwnProcess() {
  // When Live the configuration is read on every call; otherwise only on the first.
  if (FLive || !FConfigQueried) QueryConfig();
  return FOwnProcess;
}

bool TServiceInfo::Interactive() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FInteractive;
}

TServiceStartup TServiceInfo::StartType() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FStartType;
}

std::string TServiceInfo::BinaryPath() {
  if (FLive || !FConfigQueried) QueryConfig();
  return FBinaryPath;
}

// Always reads a fresh configuration first, and returns early if the type is already Value. Lock
// throws before anything changes unless AllowLocking is set. TUnlock closes the handle and unlocks
// on every exit. Disabled to Automatic runs unmask, then enable. FStartType changes only after
// every command has succeeded.
void TServiceInfo::SetStartType(TServiceStartup Value) {
  QueryConfig();
  if (Value == FStartType) return;
  FServiceManager->Lock();
  OpenService(0);
  struct TUnlock {
    TServiceInfo& info;
    ~TUnlock() {
      info.CloseService();
      info.FServiceManager->Unlock();
    }
  } unlock{*this};
  TSystemctl& ctl = FServiceManager->Systemctl();
  if (FStartType == ssDisabled) ctl.Run({"unmask", UnitName()});
  if (Value == ssAutomatic) ctl.Run({"enable", UnitName()});
  if (Value == ssManual && FStartType == ssAutomatic) ctl.Run({"disable", UnitName()});
  if (Value == ssDisabled) ctl.Run({"mask", UnitName()});
  FStartType = Value;
}

// Only a non-empty result is cached. ServiceByName throws for a dependent missing from the list,
// leaving the flag unset, and the next call clears the partial vector and searches again.
void TServiceInfo::SearchDependents() {
  if (FDependentsSearched) return;
  FDependents.clear();
  OpenService(0);
  THandleScope scope{*this};
  const auto blocks = FServiceManager->Systemctl().Show({UnitName()}, "RequiredBy,BoundBy");
  std::vector<std::string> names;
  for (const char* key : {"RequiredBy", "BoundBy"}) {
    if (blocks.empty()) break;
    // The properties hold space-separated unit names; ServiceUnitOf keeps only service units and
    // drops targets and other kinds.
    for (const std::string& unit : Words(Prop(blocks[0], key))) {
      const std::string name = ServiceUnitOf(unit);
      if (!name.empty()) names.push_back(name.substr(0, name.size() - 8));
    }
  }
  if (names.empty()) return;  // searched again on the next request
  for (const std::string& name : names) {
    FDependents.push_back(FServiceManager->ServiceByName(name));
  }
  FDependentsSearched = true;
}

int TServiceInfo::DependentCount() {
  SearchDependents();
  return static_cast<int>(FDependents.size());
}

// Searches first, so the index is checked against the current dependents.
TServiceInfo* TServiceInfo::Dependents(int Index) {
  SearchDependents();
  if (Index < 0 || Index >= static_cast<int>(FDependents.size()))
    throw rtl::Exception(kIndexOutOfBounds);
  return FDependents[static_cast<size_t>(Index)];
}
