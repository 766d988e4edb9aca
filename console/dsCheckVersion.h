#pragma once
// The about box's background tasks: TCheckNewVersionThread fetches a page and
// lets its OnCheck handler judge it (in the thread); TDownloadThread saves a
// file with progress. Both use Qt Network with the user agent "Mozilla/4.0",
// run OnFinished / OnProgress on the main thread while the worker waits, and
// delete themselves when they end.
//
// Ownership: a thread belongs to itself once started. Whoever set its
// handlers calls Detach (on the main thread) before the handlers' objects go
// away; a detached thread finishes its work and calls nothing.

#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TCheckNewVersionThread : public QThread {
 public:
  using TOnCheckNewVersionEvent =
      std::function<void(TCheckNewVersionThread* Sender, bool& NewVersion)>;
  using TNotifyEvent = std::function<void(QThread* Sender)>;

  TCheckNewVersionThread();

  std::string Url;
  // Runs in the thread with the page in UrlData; must not touch widgets.
  TOnCheckNewVersionEvent OnCheck;
  TNotifyEvent OnFinished;

  const std::string& Msg() const { return FMsg; }
  const std::string& UrlData() const { return FUrlData; }
  bool NewVersion() const { return FNewVersion; }
  void Detach();

 protected:
  void run() override;  // Execute

 private:
  void DoFinished();
  std::mutex FLock;  // guards the handlers against Detach
  bool FDetached = false;
  std::string FUrlData;
  bool FNewVersion = false;
  std::string FMsg;
};

class TDownloadThread : public QThread {
 public:
  using TNotifyEvent = std::function<void(QThread* Sender)>;

  TDownloadThread();

  std::string Url;
  // The target; written to a new file beside it, "<FileName>.<random>.part",
  // renamed over it once complete.
  std::string FileName;
  TNotifyEvent OnProgress;
  TNotifyEvent OnFinished;

  uint32_t Progress() const { return FProgress; }
  uint32_t ProgressMax() const { return FProgressMax; }
  const std::string& ErrorMsg() const { return FErrorMsg; }
  void Detach();

 protected:
  void run() override;  // Execute

 private:
  void DoDownloadProgress(int64_t Received, int64_t Total);
  void DoProgress();
  void DoFinished();
  std::mutex FLock;
  bool FDetached = false;
  std::atomic<uint32_t> FProgress{0};
  std::atomic<uint32_t> FProgressMax{0};
  std::string FErrorMsg;
};
