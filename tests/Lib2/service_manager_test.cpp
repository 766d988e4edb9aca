// The service list and service control against the fake systemctl.

#include <gtest/gtest.h>

#include <chrono>

#include "Lib2/Services/ServiceManager.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::FakeSystemctl;
using testing_support::TempDir;

// Each test gets a fresh temporary folder and a fake systemctl that keeps its units in
// "units.json" inside it; dir_ is declared before fake_, so the folder exists when the fake is
// built from its path.
class ServiceManagerTest : public ::testing::Test {
 protected:
  ServiceManagerTest() : fake_(dir_ / "units.json") {
    // The manager runs the fake program rather than the system's systemctl; this is set before any
    // test activates the manager.
    manager_.SystemctlPath = FakeSystemctl::Program();
  }

  // Returns the what() text of the std::exception that f throws, or an empty string when f returns
  // normally, so an expected message compares against "" instead of ending the test; other throws
  // pass through.
  std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TempDir dir_;
  FakeSystemctl fake_;
  TServiceManager manager_;
};

// Unit states map as active to ssRunning, activating to ssStartPending, deactivating to
// ssStopPending, and both failed and inactive to ssStopped; names lose their ".service" suffix.
TEST_F(ServiceManagerTest, ListsServiceUnitsWithTheirStates) {
  fake_.AddUnit("StendarSrv.service", "active", "enabled", {{"Description", "Quillon Stendar"}});
  fake_.AddUnit("starting.service", "activating", "disabled");
  fake_.AddUnit("stopping.service", "deactivating", "static");
  fake_.AddUnit("broken.service", "failed", "masked");
  fake_.AddUnit("idle.service", "inactive", "disabled");
  fake_.AddUnit("getty@.service", "inactive", "enabled");  // a template is no service
  manager_.SetActive(true);
  ASSERT_EQ(manager_.ServiceCount(), 5);
  std::map<std::string, TServiceState> states;
  // Before any sorting each service's Index equals its position in the list.
  for (int i = 0; i < manager_.ServiceCount(); ++i) {
    TServiceInfo* s = manager_.Services(i);
    EXPECT_EQ(s->Index(), i);
    states[s->ServiceName()] = s->State();
  }
  EXPECT_EQ(states, (std::map<std::string, TServiceState>{{"StendarSrv", ssRunning},
                                                          {"starting", ssStartPending},
                                                          {"stopping", ssStopPending},
                                                          {"broken", ssStopped},
                                                          {"idle", ssStopped}}));
  TServiceInfo* own = manager_.ServiceByName("stendarsrv");  // letter case ignored
  EXPECT_EQ(own->ServiceName(), "StendarSrv");
  EXPECT_EQ(own->DisplayName(), "Quillon Stendar");
  // A running unit accepts a stop but not pause or continue.
  EXPECT_TRUE(InAccepts(own->Accepts(), saStop));
  EXPECT_FALSE(InAccepts(own->Accepts(), saPauseContinue));
  EXPECT_EQ(manager_.ServiceByName("idle")->Accepts(), 0u);  // a stopped unit accepts no stop

  // With five services the valid indices are 0 to 4, so both -1 and 5 raise the same message.
  EXPECT_EQ(Message([&] { manager_.Services(-1); }), "Index out of bounds");
  EXPECT_EQ(Message([&] { manager_.Services(5); }), "Index out of bounds");
  EXPECT_EQ(Message([&] { manager_.ServiceByName("nothing"); }), "Service not found");
  EXPECT_EQ(Message([&] { manager_.DeleteService(0); }), "Not implemented");

  manager_.SortByDisplayName();
  EXPECT_EQ(manager_.Services(0)->DisplayName(), "Quillon Stendar");
  EXPECT_EQ(manager_.Services(0)->Index(), 0);  // not renumbered by sorting
}

// Machine name and locking can only be changed while inactive, Lock needs locking to be allowed,
// and rebuilding the list needs the manager to be active.
TEST_F(ServiceManagerTest, SettingsChangeOnlyWhileInactive) {
  manager_.SetActive(true);
  EXPECT_EQ(Message([&] { manager_.SetMachineName("other"); }),
            "Cannot change machine name while active");
  EXPECT_EQ(Message([&] { manager_.SetAllowLocking(true); }),
            "Cannot change allow locking while active");
  EXPECT_EQ(Message([&] { manager_.Lock(); }), "Locking of the service manager not allowed!");
  manager_.SetActive(false);
  EXPECT_EQ(Message([&] { manager_.RebuildServicesList(); }),
            "BuildServicesList only works when active");
  manager_.SetMachineName("depot-7");
  manager_.SetAllowLocking(true);
  manager_.SetActive(true);
  manager_.Lock();
  EXPECT_TRUE(manager_.Locked());
  manager_.SetActive(false);  // releases the lock
  EXPECT_FALSE(manager_.Locked());
  // The machine name reaches systemctl as its host option.
  const auto calls = fake_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()[0], "--host");
  EXPECT_EQ(calls.back()[1], "depot-7");
}

// The fake's error text reaches the caller unchanged, and the failed activation leaves the manager
// inactive; a missing program gives its own message naming the path.
TEST_F(ServiceManagerTest, NoSystemdGivesAClearError) {
  fake_.SetBroken("System has not been booted with systemd as init system (PID 1). Can't operate.");
  EXPECT_EQ(Message([&] { manager_.SetActive(true); }),
            "System has not been booted with systemd as init system (PID 1). Can't operate.");
  EXPECT_FALSE(manager_.Active());
  TServiceManager missing;
  missing.SystemctlPath = dir_ / "no-such-systemctl";
  EXPECT_EQ(Message([&] { missing.SetActive(true); }),
            "The service manager cannot be reached: systemctl was not found at " +
                (dir_ / "no-such-systemctl"));
}

// "slow:300" makes the fake take 300 ms over the start, so a waiting start must take at least that
// long and must call OnIdle again and again meanwhile.
TEST_F(ServiceManagerTest, StartAndStopWaitUntilDone) {
  fake_.AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", "slow:300"}});
  manager_.SetActive(true);
  TServiceInfo* s = manager_.ServiceByName("StendarSrv");
  // Stopping a unit that is not running is refused before anything is sent.
  EXPECT_EQ(Message([&] { s->ServiceStop(true); }), "Service cannot be Stopped");
  int idles = 0;
  manager_.OnIdle = [&] { ++idles; };
  const auto t0 = std::chrono::steady_clock::now();
  s->ServiceStart(true);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(s->State(), ssRunning);
  EXPECT_GT(idles, 5);  // the caller kept running while it waited
  EXPECT_FALSE(s->HandleOpen());
  s->ServiceStop(true);
  EXPECT_EQ(s->State(), ssStopped);
  EXPECT_EQ(Message([&] { s->ServicePause(true); }), "Service cannot be paused");
  EXPECT_EQ(Message([&] { s->ServiceContinue(true); }), "Service cannot be continued");
  // SetState takes only settled states; ssRunning on a running unit succeeds and ssPaused fails
  // like ServicePause.
  EXPECT_EQ(Message([&] { s->SetState(ssStartPending); }),
            "Cannot set a transitional state in TServiceInfo.");
  s->SetState(ssRunning);
  EXPECT_EQ(s->State(), ssRunning);
  EXPECT_EQ(Message([&] { s->SetState(ssPaused); }), "Service cannot be paused");
}

TEST_F(ServiceManagerTest, AStartThatNeverEndsOrFailsIsReported) {
  fake_.AddUnit("hang.service", "inactive", "enabled", {{"Mode", "hang"}});
  fake_.AddUnit("fail.service", "inactive", "enabled", {{"Mode", "fail"}});
  // A 400 ms limit makes the hanging start time out quickly; the five-second bound checks that the
  // wait really stops at the limit.
  manager_.WaitLimitMs = 400;
  manager_.SetActive(true);
  for (bool wait : {true}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Message([&] { manager_.ServiceByName("hang")->ServiceStart(wait); }),
              "Service did not react within timeframe given");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // Without waiting the start is only queued; waiting for it then times out.
  fake_.AddUnit("hang.service", "inactive", "enabled", {{"Mode", "hang"}});
  // The large limit keeps the non-waiting start from being cut short; the limit drops back to 400
  // ms before SetState(ssRunning), which then waits on the still-pending unit and times out.
  manager_.WaitLimitMs = 30000;
  manager_.ServiceByName("hang")->ServiceStart(false);
  manager_.WaitLimitMs = 400;
  TServiceInfo* hang = manager_.ServiceByName("hang");
  hang->Query();
  EXPECT_EQ(hang->State(), ssStartPending);
  EXPECT_EQ(Message([&] { hang->SetState(ssRunning); }),
            "Service did not react within timeframe given");
  manager_.WaitLimitMs = 30000;  // a failing start ends at once, however busy the machine
  EXPECT_EQ(Message([&] { manager_.ServiceByName("fail")->ServiceStart(true); }),
            "Job for fail.service failed because the control process exited with error code.");
  // The same failing start, thrown as rtl::EOSError, carries error code 1.
  try {
    manager_.ServiceByName("fail")->ServiceStart(true);
  } catch (const rtl::EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 1);
  }
}

// A unit that restarts for ever never reads "failed": a start whose program
// exits falls back to "auto-restart" and is told as failed.
TEST_F(ServiceManagerTest, AStartThatFallsBackToAutoRestartFails) {
  // The exit status 217 given to the fake shows up in the failure message, and the verdict comes
  // well within ten seconds.
  fake_.AddUnit("crash.service", "inactive", "enabled", {{"Mode", "crash"}, {"ExitStatus", 217}});
  manager_.SetActive(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { manager_.ServiceByName("crash")->ServiceStart(true); }),
            "The service failed to start (exit-code, status 217)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// How a start is judged from the unit's readings, each after the one
// before the start.
TEST(StartWatchTest, JudgesTheReadingsOfOneStart) {
  using TVerdict = systemctl_text::TStartWatch::TVerdict;
  using TProps = std::map<std::string, std::string>;
  // Builds one reading of a unit; ExecMainStatus is "0" only when the result is "success", "1"
  // otherwise.
  auto unit = [](const char* active, const char* sub, const char* result, const char* restarts) {
    return TProps{{"ActiveState", active},
                  {"SubState", sub},
                  {"Result", result},
                  {"NRestarts", restarts},
                  {"ExecMainStatus", std::string(result) == "success" ? "0" : "1"}};
  };
  const TProps stopped = unit("inactive", "dead", "success", "0");
  const TProps failedBefore = unit("failed", "failed", "exit-code", "0");
  const TProps starting = unit("activating", "start", "success", "0");
  const TProps up = unit("active", "running", "success", "0");
  const TProps retrying = unit("activating", "auto-restart", "exit-code", "0");
  const TProps nextTry = unit("active", "running", "success", "1");
  const TProps retryingAgain = unit("activating", "auto-restart", "exit-code", "1");
  const TProps deactivating = unit("deactivating", "stop-sigterm", "exit-code", "0");
  // One start to judge: the reading taken before it, the readings after it with the millisecond
  // each was taken, and the verdict expected for each.
  struct TCase {
    const char* name;
    TProps before;
    std::vector<std::pair<TProps, int64_t>> readings;  // with the time read
    std::vector<TVerdict> verdicts;
  };
  const TVerdict P = TVerdict::Pending, R = TVerdict::Running, F = TVerdict::Failed;
  // The cases show that Running needs the unit seen up for 1000 ms, the watch's second argument:
  // in "runs and stays up", up is first read at 10, so 500 is still Pending and 1010 gives
  // Running. A restart counter above the one the watch started from, a fallback to auto-restart,
  // deactivating with a failed result, or a return to dead all give Failed.
  const std::vector<TCase> cases = {
      {"runs and stays up",
       stopped,
       {{starting, 0}, {up, 10}, {up, 500}, {up, 1010}},
       {P, P, P, R}},
      {"up a moment, then tried again", stopped, {{up, 0}, {retrying, 40}}, {P, F}},
      {"falls back before it was seen up", stopped, {{retrying, 0}}, {F}},
      {"restarted between two readings", stopped, {{up, 0}, {nextTry, 600}}, {P, F}},
      {"stopping with a failed result", stopped, {{deactivating, 0}}, {F}},
      {"ends by itself", stopped, {{up, 0}, {stopped, 50}}, {P, F}},
      // Until the job runs the unit still reads as before the start.
      {"a failed unit's old reading",
       failedBefore,
       {{failedBefore, 0}, {up, 10}, {up, 1010}},
       {P, P, R}},
      {"already running", up, {{up, 0}, {up, 1000}}, {P, R}},
      // A unit waiting to try again starts at its next try, which decides.
      {"the next try runs", retrying, {{retrying, 0}, {nextTry, 400}, {nextTry, 1400}}, {P, P, R}},
      {"the next try fails too",
       retrying,
       {{retrying, 0}, {nextTry, 400}, {retryingAgain, 450}},
       {P, P, F}},
      {"the next try failed between readings", retrying, {{retryingAgain, 500}}, {F}},
  };
  for (const TCase& c : cases) {
    // Each case gets a new watch, so no verdict carries over from the case before.
    systemctl_text::TStartWatch watch(c.before, 1000);
    std::vector<TVerdict> verdicts;
    for (const auto& [props, at] : c.readings) verdicts.push_back(watch.Judge(props, at));
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
  }
  // The message takes the Result and ExecMainStatus of the reading; a clean "success" reading says
  // the service ended by itself.
  EXPECT_EQ(systemctl_text::StartFailedMessage(retrying),
            "The service failed to start (exit-code, status 1)");
  EXPECT_EQ(systemctl_text::StartFailedMessage(stopped),
            "The service failed to start (it ended by itself)");
}

// ExecStart and User give the binary path and user; UnitFileState "enabled" reads as ssAutomatic,
// "disabled" as ssManual, and an unknown value raises.
TEST_F(ServiceManagerTest, ConfigurationAndStartType) {
  fake_.AddUnit("StendarSrv.service", "active", "enabled",
                {{"ExecStart", "/opt/stendar/Stendar4 --verbose"}, {"User", "stendar"}});
  fake_.AddUnit("web.service", "active", "disabled", {{"RequiredBy", "StendarSrv.service"}});
  fake_.AddUnit("odd.service", "inactive", "bad");
  manager_.SetActive(true);
  TServiceInfo* s = manager_.ServiceByName("StendarSrv");
  EXPECT_EQ(s->BinaryPath(), "/opt/stendar/Stendar4 --verbose");
  EXPECT_EQ(s->UserName(), "stendar");
  EXPECT_TRUE(s->OwnProcess());
  EXPECT_FALSE(s->Interactive());
  EXPECT_EQ(s->StartType(), ssAutomatic);
  EXPECT_EQ(Message([&] { manager_.ServiceByName("odd")->StartType(); }),
            "Service Start Type unknown");
  TServiceInfo* web = manager_.ServiceByName("web");
  EXPECT_EQ(web->StartType(), ssManual);
  // web is RequiredBy StendarSrv, so StendarSrv is its only dependent, returned as the same
  // TServiceInfo pointer.
  ASSERT_EQ(web->DependentCount(), 1);
  EXPECT_EQ(web->Dependents(0), s);
  EXPECT_EQ(Message([&] { web->Dependents(1); }), "Index out of bounds");
  // Changing the start type locks the manager, which must allow it.
  EXPECT_EQ(Message([&] { web->SetStartType(ssAutomatic); }),
            "Locking of the service manager not allowed!");
  manager_.SetActive(false);
  manager_.SetAllowLocking(true);
  manager_.SetActive(true);
  // After reactivating, web is looked up again rather than reusing the pointer taken from the
  // earlier listing.
  web = manager_.ServiceByName("web");
  // ssDisabled writes "masked" to the unit file state and ssAutomatic writes "enabled"; each
  // change takes the lock and gives it back, so the manager ends unlocked.
  web->SetStartType(ssDisabled);
  EXPECT_EQ(fake_.State()["units"]["web.service"]["UnitFileState"], "masked");
  web->SetStartType(ssAutomatic);
  EXPECT_EQ(fake_.State()["units"]["web.service"]["UnitFileState"], "enabled");
  EXPECT_EQ(web->StartType(), ssAutomatic);
  EXPECT_FALSE(manager_.Locked());
}

}  // namespace
