#pragma once
// TServiceControl: the console's control of the terminal service
// "StendarSrv": its state, and checking, installing, starting and restarting
// it. Every call (systemctl, the service program's "/install") is a QProcess
// driven by its signals, with a QTimer for the overall limit, so nothing
// waits on the window's thread. The window observes Changed() and Failed().
//
// A start is asked for without waiting for its job, then followed through
// the unit's readings (systemctl_text::TStartWatch): the unit restarts a
// program that cannot run for ever, so a try that falls back to
// "auto-restart" is the failure, told with the service's own lines from the
// journal where the user may read them.
//
// Owned by the main window (a QObject child of it) and used from the window's
// thread only. One operation runs at a time: a request while one runs is
// refused. Destroying the object ends the wait at once: the running call's
// process is killed, whatever systemd was asked to do goes on without it; a
// process this user cannot end (the install run as root through pkexec) is
// left to finish on its own, and its QProcess goes when it has.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Lib2/Services/ServiceManager.h"

class QProcess;

class TServiceControl : public QObject {
  Q_OBJECT

 public:
  // What is under way.
  enum class TStep { None, Checking, Starting, Restarting, Installing };

  struct TOptions {
    // The systemctl program; empty: $STENDAR_SYSTEMCTL, else the one on PATH.
    std::string SystemctlPath;
    // The service program run to install the service; empty: Stendar4 beside the console.
    std::string ServiceProgram;
    // Whether installing needs no rights asked for; unset: when the console runs as root.
    std::optional<bool> RunsAsAdmin;
  };

  explicit TServiceControl(TOptions Options, QObject* parent = nullptr);
  ~TServiceControl() override;

  TStep Step() const { return FStep; }
  bool Busy() const { return FStep != TStep::None; }
  // The state the last check found; ssNotInstalled also after a failed check.
  TMyServiceStatus Status() const { return FStatus; }
  // Why the last check failed; empty when it succeeded.
  const std::string& CheckError() const { return FCheckError; }
  // When the last check found the service waiting to try its start again:
  // how its last try ended and how often it is tried ("its last try failed
  // (exit-code, status 1); systemd tries again every 5s"); else empty.
  const std::string& RetryNote() const { return FRetryNote; }
  // The service program Install runs.
  std::string ServiceProgram() const;

  // Each starts its operation and returns at once; False when one runs.
  // Check finds "StendarSrv" on a fresh list. Run starts the found service
  // and waits until it runs; Restart stops it (when it runs) and starts it;
  // Install runs the service program with "/install /silent" (through
  // pkexec, which clears the environment, as "env PROGRAMDATA=<absolute>"
  // when PROGRAMDATA is set), waits for the unit, then starts it. Run and
  // Restart without a found service only check.
  // Every operation ends with a check, so Status tells where it ended.
  bool Check();
  bool Run();
  bool Restart();
  bool Install();
  // Ends the wait for good (the window closes): the running call's process
  // is killed and nothing further is started.
  void Abandon();

  // The overall limit of one start or stop with its wait, and of one call.
  int WaitLimitMs = 120000;
  int PollIntervalMs = 50;
  // How long a started unit must keep running before the start counts.
  int SettleMs = 2000;
  // An empty journal is read once more after this (its lines may lag the exit).
  int JournalRetryMs = 500;
  // How long an install may take, and how long its unit may take to appear.
  int InstallLimitMs = 300000;
  int UnitAppearsMs = 10000;

 signals:
  // Step, Status or CheckError changed.
  void Changed();
  // An operation failed with this message; Status is already checked again.
  void Failed(const QString& Message);

 private:
  struct TResult {
    bool Started = false;   // false: the program could not be started (see Error)
    bool TimedOut = false;  // the limit passed; the program was killed
    int ExitCode = -1;
    std::string Out, Err, Error;
  };
  using TThen = std::function<void()>;
  using TProps = std::map<std::string, std::string>;

  // Runs Program with Args (standard input empty) and calls Done on the
  // window's thread when it ends, fails to start or passes LimitMs.
  void Call(const std::string& Program, const std::vector<std::string>& Args, int LimitMs,
            std::function<void(const TResult&)> Done);
  // A systemctl call; Then gets its output, Failed its failure's message
  // (by default the operation ends with it).
  void Systemctl(const std::vector<std::string>& Args, std::function<void(const std::string&)> Then,
                 std::function<void(const std::string&)> Failed = {});
  void Begin(TStep Step);
  void SetStep(TStep Step);
  // Begins Step when the last check found the service; otherwise only checks
  // (and gives False).
  bool BeginOnFound(TStep Step);
  // Ends the operation: a check, then Failed (when Error is not empty).
  void Fail(const std::string& Error);
  void Finish(const std::string& Error);
  // The steps of the operations.
  void CheckThen(TThen Then);
  void StartThen(TThen Then);
  void StopThen(TThen Then);
  // Polls the unit until Target (a state number) or Deadline.
  void WaitFor(uint32_t Target, int64_t DeadlineMs, TThen Then);
  // Polls the unit until Watch judges the start.
  void WatchStart(std::shared_ptr<systemctl_text::TStartWatch> Watch, int64_t DeadlineMs,
                  TThen Then);
  // Fails the operation with why the start failed: Props' reason and the
  // service's own lines of that try.
  void StartFailed(const TProps& Props);
  // The service's last lines of its try Invocation ("" when none can be
  // read); an empty answer is asked again Tries - 1 times.
  void ReadJournal(const std::string& Invocation, int Tries,
                   std::function<void(const std::string&)> Then);
  void Query(std::function<void(const TProps&)> Then);
  void WaitForUnit(int64_t DeadlineMs, TThen Then);

  TOptions FOptions;
  std::string FSystemctl;  // the program, resolved when an operation begins
  TStep FStep = TStep::None;
  TMyServiceStatus FStatus = TMyServiceStatus::ssNotInstalled;
  bool FFound = false;  // the unit was found by the last check
  std::string FCheckError;
  std::string FRetryNote;
  bool FFailing = false;  // the closing check of a failed operation runs
  bool FAbandoned = false;
  QPointer<QProcess> FProcess;  // the running call
};
