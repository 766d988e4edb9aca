// The console's control of the terminal service, one QProcess per call.

#include "console/ServiceControl.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "lib/dsFileUtils.h"
#include "platform/files/Paths.h"

namespace {

constexpr const char* kUnit = "StendarSrv.service";
// systemctl's state numbers the waits aim at.
constexpr uint32_t kStopped = 1, kRunning = 4;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Tries each PATH entry in order, skipping empty ones, and returns the first entry holding an
// executable name. For example, with PATH "/usr/bin::/bin" it tries /usr/bin/name and then
// /bin/name. It returns "" when PATH is unset or nothing matches.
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

std::string Trimmed(const std::string& text) {
  // Trims spaces, tabs, CR and LF from both ends; all-blank text gives "".
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// journalctl beside the systemctl in use, else the one on PATH.
std::string JournalctlBeside(const std::string& Systemctl) {
  // For example, "/usr/bin/systemctl" gives "/usr/bin/journalctl" when that file is executable; a
  // name without a slash falls back to PATH.
  const size_t slash = Systemctl.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = Systemctl.substr(0, slash + 1) + "journalctl";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return FindOnPath("journalctl");
}

// "systemd tries again every 5s" from the unit's RestartUSec.
std::string TriesAgain(const std::map<std::string, std::string>& Props) {
  const std::string every = systemctl_text::Property(Props, "RestartUSec");
  // When RestartUSec is empty, the text ends at "systemd tries again".
  return "systemd tries again" + (every.empty() ? std::string() : " every " + every);
}

// Path made absolute against the working folder (as it stands when it cannot be).
std::string AbsolutePath(const std::string& Path) {
  std::error_code ec;
  // Uses the non-throwing overload: on error the path comes back unchanged. Otherwise
  // lexically_normal removes "." and ".." segments.
  const std::filesystem::path path = std::filesystem::absolute(Path, ec);
  return ec ? Path : path.lexically_normal().string();
}

// The data folder's root the console uses, as an absolute path; "" when
// PROGRAMDATA is not set (the service's own default then holds).
std::string ProgramDataAbsolute() {
  const char* env = std::getenv("PROGRAMDATA");
  // An unset or empty PROGRAMDATA both give "", so no /programdata argument is passed.
  if (env == nullptr || *env == '\0') return "";
  return AbsolutePath(platform::CommonAppDataFolder());
}

}  // namespace

TServiceControl::TServiceControl(TOptions Options, QObject* parent)
    : QObject(parent), FOptions(std::move(Options)) {}

// Processes still running are dealt with before the object goes, so none of their callbacks
// reaches a destroyed object.
TServiceControl::~TServiceControl() { Abandon(); }

void TServiceControl::Abandon() {
  // The wait ends here; the job systemd was given is left to it.
  FAbandoned = true;
  for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    // Cutting every connection keeps finished and timeout from reaching the end lambda and Done;
    // the limit timers are deleted explicitly.
    process->disconnect();
    qDeleteAll(process->findChildren<QTimer*>());
    const auto pid = static_cast<pid_t>(process->processId());
    // A process of another user (the install pkexec runs as root) cannot be
    // ended from here, and waiting for it would hold the window: it finishes
    // on its own, and its object goes when it has (at exit, if never).
    const bool ended = pid <= 0 || (::kill(pid, SIGKILL) == 0 && process->waitForFinished(1000));
    if (ended) {
      delete process;
    } else {
      // Taken off this object so that deleting this object does not delete a running QProcess; the
      // process removes itself once it finishes.
      process->setParent(nullptr);
      connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
  }
}

std::string TServiceControl::ServiceProgram() const {
  // An empty ServiceProgram option means Stendar4 in the application's own folder.
  return FOptions.ServiceProgram.empty() ? ds::GetAppPath() + "Stendar4" : FOptions.ServiceProgram;
}

// --- calls ------------------------------------------------------------------------

void TServiceControl::Call(const std::string& Program, const std::vector<std::string>& Args,
                           int LimitMs, std::function<void(const TResult&)> Done) {
  if (FAbandoned) return;
  auto* process = new QProcess(this);
  // FProcess tracks the most recent call; end clears it only if it still points to this process.
  FProcess = process;
  process->setProgram(QString::fromStdString(Program));
  QStringList args;
  for (const std::string& a : Args) args << QString::fromStdString(a);
  process->setArguments(args);
  process->setStandardInputFile(QProcess::nullDevice());
  // The timer is the process's child, so it goes when the process is deleted.
  auto* limit = new QTimer(process);
  limit->setSingleShot(true);

  // Exactly one of finished, a failed start or the limit ends the call.
  auto ended = std::make_shared<bool>(false);
  auto end = [this, process, ended, Done](const TResult& result) {
    if (*ended) return;
    *ended = true;
    if (FProcess == process) FProcess = nullptr;
    // After finished or a failed start the process is not running and is deleted later; at the
    // limit it is still running, so it is killed and deleted once it ends.
    if (process->state() == QProcess::NotRunning) {
      process->deleteLater();
    } else {
      // Killed at the limit: it goes once it has ended.
      connect(process, &QProcess::finished, process, &QObject::deleteLater);
      process->kill();
    }
    // Exceptions from Done are turned into Fail so that they never leave a Qt slot.
    try {
      Done(result);
    } catch (const std::exception& e) {
      Fail(e.what());
    } catch (...) {
      Fail("Unknown error");
    }
  };
  connect(process, &QProcess::finished, this,
          [process, end](int exitCode, QProcess::ExitStatus status) {
            TResult result;
            result.Started = true;
            // A crash is reported as 137 (128 + 9), the exit code a shell gives for a SIGKILL.
            result.ExitCode = status == QProcess::NormalExit ? exitCode : 128 + 9;
            result.Out = process->readAllStandardOutput().toStdString();
            result.Err = process->readAllStandardError().toStdString();
            end(result);
          });
  connect(process, &QProcess::errorOccurred, this, [process, end](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others come with finished
    TResult result;
    result.Error = process->errorString().toStdString();
    end(result);
  });
  connect(limit, &QTimer::timeout, this, [end] {
    TResult result;
    result.Started = true;
    result.TimedOut = true;
    end(result);
  });
  // A limit of 0 or less starts no timer, so the call waits for the process however long it takes.
  if (LimitMs > 0) limit->start(LimitMs);
  process->start();
}

void TServiceControl::Systemctl(const std::vector<std::string>& Args,
                                std::function<void(const std::string&)> Then,
                                std::function<void(const std::string&)> Failed) {
  // With no Failed handler, errors go to Fail, which re-checks the service state before it reports
  // them.
  if (!Failed) Failed = [this](const std::string& Error) { Fail(Error); };
  Call(FSystemctl, Args, WaitLimitMs, [this, Args, Then, Failed](const TResult& r) {
    if (!r.Started) {
      // The checks run in order: not started, then timed out, then a nonzero exit; Then receives
      // standard output only after all of them pass.
      Failed("The service manager cannot be reached: " + FSystemctl + ": " + r.Error);
    } else if (r.TimedOut) {
      Failed(systemctl_text::kTimeframe);
    } else if (r.ExitCode != 0) {
      Failed(systemctl_text::FailureMessage(Args, r.ExitCode, r.Err));
    } else {
      Then(r.Out);
    }
  });
}

// --- operations ----------------------------------------------------------------------

void TServiceControl::SetStep(TStep Step) {
  FStep = Step;
  emit Changed();
}

void TServiceControl::Begin(TStep Step) {
  FFailing = false;
  // systemctl is looked up again at the start of each operation.
  FSystemctl = TSystemctl(FOptions.SystemctlPath).Program();
  SetStep(Step);
}

void TServiceControl::Finish(const std::string& Error) {
  FFailing = false;
  SetStep(TStep::None);
  // An empty Error means success; the Failed signal is emitted only when there is an error.
  if (!Error.empty()) emit Failed(QString::fromStdString(Error));
}

void TServiceControl::Fail(const std::string& Error) {
  // The state is checked again, so the window shows where the step ended.
  if (FFailing || FStep == TStep::Checking) {
    Finish(Error);
    return;
  }
  FFailing = true;
  SetStep(TStep::Checking);
  // The error is reported only after the re-check has refreshed FFound and FStatus.
  CheckThen([this, Error] { Finish(Error); });
}

bool TServiceControl::Check() {
  if (Busy()) return false;
  Begin(TStep::Checking);
  CheckThen([this] { Finish(""); });
  return true;
}

bool TServiceControl::BeginOnFound(TStep Step) {
  // When the unit was not found by the last check, only a check runs, and false tells the caller
  // to start nothing; Run and Restart still return true.
  Begin(FFound ? Step : TStep::Checking);
  if (FFound) return true;
  CheckThen([this] { Finish(""); });
  return false;
}

bool TServiceControl::Run() {
  if (Busy()) return false;
  if (BeginOnFound(TStep::Starting)) {
    StartThen([this] { CheckThen([this] { Finish(""); }); });
  }
  return true;
}

bool TServiceControl::Restart() {
  if (Busy()) return false;
  if (!BeginOnFound(TStep::Restarting)) return true;
  Query([this](const TProps& Props) {
    const uint32_t state =
        systemctl_text::StateNumber(systemctl_text::Property(Props, "ActiveState"));
    // A stopped service is only started: the new settings take effect either way.
    const bool stoppable =
        systemctl_text::Property(Props, "CanStop") != "no" && state != 0 && state != kStopped;
    auto start = [this] { StartThen([this] { CheckThen([this] { Finish(""); }); }); };
    if (stoppable) {
      StopThen(start);
    } else {
      start();
    }
  });
  return true;
}

bool TServiceControl::Install() {
  if (Busy()) return false;
  Begin(TStep::Installing);
  const std::string program = AbsolutePath(ServiceProgram());
  if (!platform::FileExists(program)) {
    Fail("The service program " + program + " was not found.");
    return true;
  }
  std::vector<std::string> args = {"/install", "/silent"};
  // The service gets the data folder the console uses, wherever it is
  // started from and whatever reaches its environment.
  const std::string programData = ProgramDataAbsolute();
  if (!programData.empty()) args.push_back("/programdata=" + programData);
  std::string runner = program;
  // RunsAsAdmin overrides the check when it is set; otherwise an effective uid of 0 counts as
  // administrator.
  const bool admin = FOptions.RunsAsAdmin.value_or(::geteuid() == 0);
  if (!admin) {
    // The desktop's way of asking for administrator rights; it runs the
    // program named by its absolute path, which a polkit rule can name.
    runner = FindOnPath("pkexec");
    if (runner.empty()) {
      Fail(
          "Installing the server needs administrator rights. Start the console as root, or "
          "install pkexec (package \"pkexec\") so that the console can ask for them.");
      return true;
    }
    // pkexec takes the program's absolute path as its first argument, followed by the program's
    // own arguments.
    args.insert(args.begin(), program);
  }
  Call(runner, args, InstallLimitMs, [this, runner, program, admin](const TResult& r) {
    if (!r.Started) return Fail("Could not run " + runner + ": " + r.Error);
    if (r.TimedOut) {
      return Fail("The server was not installed (" + program + " did not end within " +
                  std::to_string(InstallLimitMs / 1000) + " s).");
    }
    if (r.ExitCode != 0) {
      // Without administrator rights, exit codes 126 and 127 from pkexec are reported as rights
      // not given rather than as an installer error.
      if (!admin && (r.ExitCode == 126 || r.ExitCode == 127)) {
        return Fail("The server was not installed: administrator rights were not given.");
      }
      std::string message = "The server was not installed (" + program + " ended with code " +
                            std::to_string(r.ExitCode) + ").";
      if (!r.Err.empty()) message += "\n" + r.Err;
      return Fail(message);
    }
    // Wait until the new unit is known rather than a fixed time.
    WaitForUnit(NowMs() + UnitAppearsMs, [this] {
      if (!FFound) return Finish("");
      SetStep(TStep::Starting);
      StartThen([this] { CheckThen([this] { Finish(""); }); });
    });
  });
  return true;
}

// --- steps -------------------------------------------------------------------------

void TServiceControl::CheckThen(TThen Then) {
  // The state is reset first, so any failure along the way leaves the service reported as not
  // installed.
  FFound = false;
  FStatus = TMyServiceStatus::ssNotInstalled;
  FCheckError.clear();
  FRetryNote.clear();
  auto failed = [this, Then](const std::string& Error) {
    FCheckError = Error;
    Then();
  };
  if (!TSystemctl(FSystemctl).Available()) return failed(systemctl_text::Unreachable(FSystemctl));
  Systemctl(
      systemctl_text::ListUnitsArgs(),
      [this, Then, failed](const std::string& Units) {
        // Shared so that both listings' callbacks add to the same list of names.
        auto names = std::make_shared<std::vector<std::string>>();
        systemctl_text::AddServiceUnits(Units, *names);
        Systemctl(
            systemctl_text::ListUnitFilesArgs(),
            [this, Then, names](const std::string& Files) {
              systemctl_text::AddServiceUnits(Files, *names);
              // When neither listing names any service there is nothing to show, and the check
              // ends with no error.
              if (names->empty()) return Then();
              const std::string props =
                  std::string(systemctl_text::kStatusProps) + ",Description,UnitFileState";
              // A failing second enumeration leaves the list empty without an error.
              Systemctl(
                  systemctl_text::ShowArgs(*names, props),
                  [this, Then](const std::string& Out) {
                    for (const TProps& p : systemctl_text::ShowBlocks(Out)) {
                      // A unit whose properties say it is not installed and which has no
                      // UnitFileState is skipped.
                      if (systemctl_text::NotInstalled(p) &&
                          systemctl_text::Property(p, "UnitFileState").empty()) {
                        continue;  // named by a listing, yet not installed
                      }
                      if (systemctl_text::Property(p, "Id") != kUnit) continue;  // exact case
                      const uint32_t state =
                          systemctl_text::StateNumber(systemctl_text::Property(p, "ActiveState"));
                      // An ActiveState that maps to 0 sets an error and stops the search with
                      // FFound still false.
                      if (state == 0) {
                        FCheckError = "Service State unknown";
                        break;
                      }
                      FFound = true;
                      // Only kRunning counts as running; any other known state is reported as not
                      // running.
                      FStatus = state == kRunning ? TMyServiceStatus::ssRunning
                                                  : TMyServiceStatus::ssNotRunning;
                      if (systemctl_text::Retrying(p)) {
                        FRetryNote = "its last try failed (" +
                                     systemctl_text::StartFailureReason(p) + "); " + TriesAgain(p);
                      }
                      break;
                    }
                    Then();
                  },
                  [Then](const std::string&) { Then(); });
            },
            failed);
      },
      failed);
}

void TServiceControl::Query(std::function<void(const TProps&)> Then) {
  Systemctl(systemctl_text::ShowArgs({kUnit}, systemctl_text::kStatusProps),
            [this, Then](const std::string& Out) {
              const auto blocks = systemctl_text::ShowBlocks(Out);
              // No block, or a block that says not installed, fails the step instead of calling
              // Then.
              if (blocks.empty() || systemctl_text::NotInstalled(blocks[0])) {
                return Fail("The specified service does not exist as an installed service.");
              }
              Then(blocks[0]);
            });
}

void TServiceControl::WaitFor(uint32_t Target, int64_t DeadlineMs, TThen Then) {
  Query([this, Target, DeadlineMs, Then](const TProps& Props) {
    const std::string active = systemctl_text::Property(Props, "ActiveState");
    // Polls every PollIntervalMs until the target state appears; the deadline is checked only
    // after a query, so the last query may land slightly past it.
    if (systemctl_text::StateNumber(active) == Target) return Then();
    if (NowMs() >= DeadlineMs) return Fail(systemctl_text::kTimeframe);
    QTimer::singleShot(PollIntervalMs, this,
                       [this, Target, DeadlineMs, Then] { WaitFor(Target, DeadlineMs, Then); });
  });
}

void TServiceControl::StartThen(TThen Then) {
  const int64_t deadline = NowMs() + WaitLimitMs;
  Query([this, deadline, Then](const TProps& Before) {
    // The job is not waited for: a program that cannot even be run (its
    // account missing) keeps its start job waiting through every try.
    Systemctl({"start", "--no-block", kUnit}, [this, deadline, Then, Before](const std::string&) {
      // The properties from before the start go to the watch together with SettleMs, and every
      // later poll is judged against them.
      WatchStart(std::make_shared<systemctl_text::TStartWatch>(Before, SettleMs), deadline, Then);
    });
  });
}

void TServiceControl::WatchStart(std::shared_ptr<systemctl_text::TStartWatch> Watch,
                                 int64_t DeadlineMs, TThen Then) {
  using TVerdict = systemctl_text::TStartWatch::TVerdict;
  Query([this, Watch, DeadlineMs, Then](const TProps& Props) {
    const TVerdict verdict = Watch->Judge(Props, NowMs());
    if (verdict == TVerdict::Failed) return StartFailed(Props);
    const bool running =
        systemctl_text::StateNumber(systemctl_text::Property(Props, "ActiveState")) == kRunning;
    // Running at the limit counts, settled or not.
    if (verdict == TVerdict::Running || (running && NowMs() >= DeadlineMs)) return Then();
    if (NowMs() >= DeadlineMs) return Fail(systemctl_text::kTimeframe);
    QTimer::singleShot(PollIntervalMs, this,
                       [this, Watch, DeadlineMs, Then] { WatchStart(Watch, DeadlineMs, Then); });
  });
}

void TServiceControl::StartFailed(const TProps& Props) {
  std::string message = systemctl_text::StartFailedMessage(Props);
  // Between two tries, or in the next one: Restart= goes on trying.
  if (systemctl_text::Property(Props, "ActiveState") == "activating") {
    // Adds the retry note when the unit is still activating, that is, between two tries or inside
    // the next one.
    message += "; " + TriesAgain(Props) + " until it runs.";
  }
  // Reads the journal lines of this run's InvocationID, with two tries in all, so a late journal
  // entry still gets a chance to appear.
  ReadJournal(systemctl_text::Property(Props, "InvocationID"), 2,
              [this, message](const std::string& Lines) {
                const std::string why =
                    !Lines.empty() ? Lines
                                   : "Its own messages are in the system journal (journalctl -u "
                                     "StendarSrv), which the groups adm and systemd-journal "
                                     "may read.";
                Fail(message + "\n" + why);
              });
}

void TServiceControl::ReadJournal(const std::string& Invocation, int Tries,
                                  std::function<void(const std::string&)> Then) {
  const std::string journalctl = JournalctlBeside(FSystemctl);
  // Without an invocation id or a journalctl, Then gets "" at once, and the caller falls back to
  // its general hint.
  if (Invocation.empty() || journalctl.empty()) return Then("");
  Call(journalctl,
       {"--no-pager", "--quiet", "--output=cat", "--lines=5",
        "_SYSTEMD_INVOCATION_ID=" + Invocation},
       WaitLimitMs, [this, Invocation, Tries, Then](const TResult& r) {
         const std::string lines =
             r.Started && !r.TimedOut && r.ExitCode == 0 ? Trimmed(r.Out) : std::string();
         // Empty output, or a read that failed, is retried after JournalRetryMs while tries
         // remain; with Tries 2 there is one retry.
         if (!lines.empty() || Tries <= 1) return Then(lines);
         QTimer::singleShot(JournalRetryMs, this, [this, Invocation, Tries, Then] {
           ReadJournal(Invocation, Tries - 1, Then);
         });
       });
}

void TServiceControl::StopThen(TThen Then) {
  const int64_t deadline = NowMs() + WaitLimitMs;
  // The stop is not run with --no-block, so it can take up to WaitLimitMs itself; the state is
  // then polled until it is stopped.
  Systemctl({"stop", kUnit},
            [this, deadline, Then](const std::string&) { WaitFor(kStopped, deadline, Then); });
}

void TServiceControl::WaitForUnit(int64_t DeadlineMs, TThen Then) {
  CheckThen([this, DeadlineMs, Then] {
    if (FFound || NowMs() >= DeadlineMs) return Then();
    // Every 100 ms a full CheckThen runs again until the unit is found or the deadline passes.
    QTimer::singleShot(100, this, [this, DeadlineMs, Then] { WaitForUnit(DeadlineMs, Then); });
  });
}
