#pragma once
// ServiceManager: the list of installed services with their state,
// configuration and dependents, and the operations that start, stop and
// reconfigure them. The services are systemd's units of type service; all
// talking to systemd goes through the `systemctl` program (TSystemctl).
//
// How the service-control model maps onto systemd:
//
//   here                       systemd
//   ------------------------   ----------------------------------------------
//   the list of services       list-units --all and list-unit-files, type
//                              service (templates "x@.service" left out), then
//                              one `show` of them all
//   ServiceName                the unit name without ".service"
//   DisplayName                Description
//   BinaryPath                 the first ExecStart's program and arguments
//   UserName                   User (empty: the unit runs as root)
//   OwnProcess / Interactive   always True / always False
//   State                      ActiveState: activating -> ssStartPending,
//                              deactivating -> ssStopPending, active, reloading
//                              and refreshing -> ssRunning, inactive, failed
//                              and maintenance -> ssStopped; anything else is
//                              unknown ("Service State unknown")
//   Accepts                    saStop and saShutdown while the unit is not
//                              stopped and CanStop is yes; never
//                              saPauseContinue (systemd has no pause)
//   StartType                  UnitFileState: enabled, enabled-runtime ->
//                              ssAutomatic; disabled, static, indirect, linked,
//                              linked-runtime, generated, transient, alias ->
//                              ssManual; masked, masked-runtime -> ssDisabled;
//                              anything else "Service Start Type unknown".
//                              Setting it: enable / unmask + disable / mask
//   start / stop               systemctl start / stop (--no-block without Wait)
//   MachineName                systemctl's --host option
//   Lock / Unlock              systemd keeps no lock on its unit database; a
//                              lock allowed by AllowLocking is recorded only
//   Dependents                 RequiredBy and BoundBy units of type service
//   a system error             systemctl's message (standard error) with its
//                              exit code as ErrorCode
//
// Waiting (WaitFor) polls the state with an overall limit (WaitLimitMs); a
// wait for running judges the start by systemctl_text::TStartWatch. The
// idle hook runs between polls and while systemctl runs, so a window keeps
// repainting. Not thread-safe: one thread uses a manager and its services.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/OsError.h"

enum TServiceState {
  ssStopped,
  ssStartPending,
  ssStopPending,
  ssRunning,
  ssContinuePending,
  ssPausePending,
  ssPaused
};
enum TServiceAccept { saStop, saPauseContinue, saShutdown };
// A set of TServiceAccept, bit n for value n.
using TServiceAccepts = unsigned;
constexpr bool InAccepts(TServiceAccepts set, TServiceAccept value) {
  return (set & (1u << value)) != 0;
}
enum TServiceStartup { ssAutomatic, ssManual, ssDisabled };
// The console's view of its service.
enum class TMyServiceStatus { ssNotInstalled, ssNotRunning, ssRunning };

// The last known status: the service-control record's seven values.
struct TServiceStatusRecord {
  uint32_t dwServiceType = 0;
  uint32_t dwCurrentState = 0;  // 1 stopped ... 7 paused; 0 unknown
  uint32_t dwControlsAccepted = 0;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

// systemctl's commands and answers as the manager reads them, for callers
// that run systemctl themselves (the console, which never waits on its
// window's thread). Pure functions, callable from any thread.
namespace systemctl_text {
inline constexpr const char* kTimeframe = "Service did not react within timeframe given";
// The status properties a check asks `show` for: the state, and how the
// last try of a start ended (for a unit whose Restart= tries again).
inline constexpr const char* kStatusProps =
    "Id,LoadState,ActiveState,SubState,CanStop,Result,ExecMainStatus,NRestarts,RestartUSec,"
    "InvocationID";
// The two listings of service units, and `show -p Props Units...`.
std::vector<std::string> ListUnitsArgs();
std::vector<std::string> ListUnitFilesArgs();
std::vector<std::string> ShowArgs(const std::vector<std::string>& Units, const std::string& Props);
// Adds the service units a listing names (templates left out) to Names, each once, in order.
void AddServiceUnits(const std::string& Listing, std::vector<std::string>& Names);
// `show`'s output: one map of property -> value per unit, in order.
std::vector<std::map<std::string, std::string>> ShowBlocks(const std::string& Out);
// A property's value; "" when missing.
std::string Property(const std::map<std::string, std::string>& Props, const std::string& Key);
// systemd knows no such unit.
bool NotInstalled(const std::map<std::string, std::string>& Props);
// ActiveState as a state number (1 stopped, 2 start pending, 3 stop pending, 4 running; 0 unknown).
uint32_t StateNumber(const std::string& ActiveState);
// The message of a systemctl call that ended with ExitCode: its standard error, or a plain line.
std::string FailureMessage(const std::vector<std::string>& Args, int ExitCode,
                           const std::string& Err);
// A unit that failed instead of reaching running: "The service failed to
// start (exit-code, status 1)" from Result (systemd's reason) and
// ExecMainStatus (the main process's exit status; "" or "0" left out).
std::string StartFailedMessage(const std::string& Result, const std::string& Status = "");
// The same from a unit's properties.
std::string StartFailedMessage(const std::map<std::string, std::string>& Props);
// What StartFailedMessage gives in brackets ("exit-code, status 1").
std::string StartFailureReason(const std::map<std::string, std::string>& Props);
// The unit waits to try its start again (Restart=): its last try failed.
bool Retrying(const std::map<std::string, std::string>& Props);

// Follows one start through the unit's readings. A unit whose Restart=
// tries again never reads "failed": a try that ends falls back to
// "auto-restart" (NRestarts grows, Result tells why), and one that runs at
// exec reads "active" for the moment before its program fails. So a start
// fails when, once it began, the unit falls back, restarts, reports a
// failed Result or ends; it runs once it has read running for SettleMs
// without any of these.
class TStartWatch {
 public:
  enum class TVerdict { Pending, Running, Failed };
  // Before: the unit as read just before the start was asked for.
  TStartWatch(const std::map<std::string, std::string>& Before, int64_t SettleMs);
  // Judges a reading taken at NowMs (a steady clock's milliseconds).
  TVerdict Judge(const std::map<std::string, std::string>& Props, int64_t NowMs);

 private:
  std::string FBeforeActive;
  std::string FRestarts;
  bool FWasRetrying;
  bool FBegan;
  bool FSeenUp = false;
  int64_t FUpSince = -1;
  int64_t FSettleMs;
};
// systemctl is not at Program (empty: not found on PATH).
std::string Unreachable(const std::string& Program);
}  // namespace systemctl_text

// The `systemctl` program: runs one command and gives its output. An
// `Active` manager owns one.
class TSystemctl {
 public:
  // Program: a path; empty takes $STENDAR_SYSTEMCTL, else systemctl on PATH.
  explicit TSystemctl(std::string Program = "");
  const std::string& Program() const { return FProgram; }
  bool Available() const;

  // Runs `systemctl [--host Host] Args...`; raises rtl::EOSError with
  // systemctl's message when it fails, "Service did not react within
  // timeframe given" when LimitMs passes (LimitMs <= 0: no limit).
  std::string Run(const std::vector<std::string>& Args, int LimitMs = 0) const;
  // `show -p Props Units...`: one map of property -> value per unit, in order.
  std::vector<std::map<std::string, std::string>> Show(const std::vector<std::string>& Units,
                                                       const std::string& Props) const;

  std::string Host;
  std::function<void()> Idle;

 private:
  std::string FProgram;
};

class TServiceManager;

class TServiceInfo {
 public:
  TServiceInfo(TServiceManager& Manager, int Index, std::string Name, std::string Display,
               const TServiceStatusRecord& Status);
  ~TServiceInfo();
  TServiceInfo(const TServiceInfo&) = delete;
  TServiceInfo& operator=(const TServiceInfo&) = delete;

  // systemd needs no handle; these keep the open/close pairing of callers.
  void OpenService(uint32_t Access);
  void CloseService();
  bool HandleOpen() const { return FHandle; }

  // Reads the current status; raises the system error (a unit no longer
  // known raises "The specified service does not exist as an installed service.").
  void Query();
  const TServiceStatusRecord& ServiceStatus() const { return FServiceStatus; }

  const std::string& ServiceName() const { return FServiceName; }
  const std::string& DisplayName() const { return FDisplayName; }
  int Index() const { return FIndex; }
  bool Live() const { return FLive; }
  void SetLive(bool Value) { FLive = Value; }

  TServiceState State();
  void SetState(TServiceState Value);
  TServiceAccepts Accepts();

  void ServiceStart(bool Wait);
  void ServiceStop(bool Wait);
  void ServicePause(bool Wait);
  void ServiceContinue(bool Wait);

  bool OwnProcess();
  bool Interactive();
  TServiceStartup StartType();
  void SetStartType(TServiceStartup Value);
  std::string BinaryPath();
  const std::string& UserName() const { return FUserName; }

  int DependentCount();
  TServiceInfo* Dependents(int Index);

  // The unit's name for systemctl.
  std::string UnitName() const { return FServiceName + ".service"; }

 private:
  friend class TServiceManager;
  void QueryConfig();
  void SearchDependents();
  // Waits until the state is Target (a state number), polling; raises
  // "Service did not react within timeframe given" after the manager's limit.
  // A wait for running judges the start from Before (the unit before it was
  // asked to start; null: the first reading).
  void WaitFor(uint32_t Target, int64_t DeadlineMs,
               const std::map<std::string, std::string>* Before = nullptr);
  void ApplyStatus(const std::map<std::string, std::string>& Props);
  std::map<std::string, std::string> LastProps;

  int FIndex;
  TServiceManager* FServiceManager;
  bool FHandle = false;
  TServiceStatusRecord FServiceStatus;
  std::string FServiceName;
  std::string FDisplayName;
  bool FDependentsSearched = false;
  std::vector<TServiceInfo*> FDependents;
  bool FLive = false;
  bool FConfigQueried = false;
  bool FOwnProcess = true;
  bool FInteractive = false;
  TServiceStartup FStartType = ssManual;
  std::string FBinaryPath;
  std::string FUserName;
};

class TServiceManager {
 public:
  TServiceManager();
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  bool Active() const { return FManager != nullptr; }
  void SetActive(bool Value);
  void RebuildServicesList();

  TServiceInfo* Services(int Index) const;
  TServiceInfo* ServiceByName(const std::string& Name) const;
  int ServiceCount() const { return static_cast<int>(FServices.size()); }

  const std::string& MachineName() const { return FMachineName; }
  void SetMachineName(const std::string& Value);
  bool AllowLocking() const { return FAllowLocking; }
  void SetAllowLocking(bool Value);
  void Lock();
  void Unlock();
  bool Locked() const { return FLock; }
  void DeleteService(int Index);
  void SortByDisplayName();

  // The systemctl program to use (empty: $STENDAR_SYSTEMCTL, else PATH);
  // taken when the manager becomes active.
  std::string SystemctlPath;
  // Runs while the manager waits (between polls, while systemctl runs).
  std::function<void()> OnIdle;
  // The overall limit of one start, stop or wait, and the polling period.
  int WaitLimitMs = 120000;
  int PollIntervalMs = 50;
  // How long a started unit must keep running before a waited start counts
  // (a unit that runs at exec reads "active" until its program fails).
  int SettleMs = 2000;

  // The connection (valid while Active).
  TSystemctl& Systemctl() const { return *FManager; }
  // Sleeps Ms in short slices, running OnIdle between them.
  void IdleSleep(int Ms) const;

 private:
  void ClearServices();

  std::unique_ptr<TSystemctl> FManager;
  bool FLock = false;
  std::string FMachineName;
  std::vector<std::unique_ptr<TServiceInfo>> FServices;
  bool FAllowLocking = false;
};
