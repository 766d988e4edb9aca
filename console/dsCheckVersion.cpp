/*
 * Runs two self-deleting worker threads for the about box. One fetches a version page and hands
 * its text to the check handler. The other downloads a file into a freshly created part file
 * beside the target, then renames it over the target once it is complete. Each reports back
 * through handlers run on the main thread, with the worker waiting until they return. Detach,
 * under the thread's lock, clears the handlers and marks the thread detached, so later reports are
 * dropped.
 */
#include "console/dsCheckVersion.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QNetworkRequest Request(const std::string& url) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  // Every request of both threads carries this fixed user agent.
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/4.0"));
  return request;
}

// Runs Call on the main thread and waits for it.
template <class F>
void OnMainThread(F&& Call) {
  // A blocking queued call makes the worker wait until Call has run on the main thread. It is used
  // only from worker threads, since from the main thread itself it would deadlock.
  QMetaObject::invokeMethod(qApp, std::forward<F>(Call), Qt::BlockingQueuedConnection);
}

// Creates a new file beside Target under a name no one can guess ("<Target>.
// <random>.part"), never opening what is there already (a planted link
// included); -1 with Part's reason in Error.
int CreatePart(const std::string& Target, std::string& Part, std::string& Error) {
  // Up to eight names are tried. Only a name that exists already (EEXIST) leads to another try;
  // any other open failure, or a short getrandom read, ends the loop.
  for (int tries = 0; tries < 8; ++tries) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    char hex[2 * sizeof random + 1];
    // Each byte becomes two hex digits, so 8 random bytes give 16 characters. The size 3 leaves
    // room for the terminator, which the next byte's digits overwrite.
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    Part = Target + "." + hex + ".part";
    // O_EXCL with O_NOFOLLOW fails rather than opening an existing file or following a link placed
    // at that name.
    const int fd = ::open(Part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) Error = "Cannot write " + Part + ": " + std::strerror(errno);
      return fd;
    }
  }
  Error = "Cannot write " + Target + ": no free temporary name beside it";
  return -1;
}

}  // namespace

// --- TCheckNewVersionThread --------------------------------------------------------

TCheckNewVersionThread::TCheckNewVersionThread() {
  // The thread frees itself once run returns, so no caller may use it after finished.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCheckNewVersionThread::Detach() {
  std::lock_guard<std::mutex> lock(FLock);
  FDetached = true;
  // Clearing under the lock that run takes to copy OnCheck means a handler copied just before may
  // still be called once.
  OnCheck = nullptr;
  OnFinished = nullptr;
}

void TCheckNewVersionThread::run() {
  FNewVersion = false;
  try {
    QNetworkAccessManager http;
    // The manager and the local event loop belong to this worker thread, so the reply's signals
    // are handled here while the loop waits.
    std::unique_ptr<QNetworkReply> reply(http.get(Request(Url)));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError)
      throw std::runtime_error(reply->errorString().toStdString());
    FUrlData = reply->readAll().toStdString();
    TOnCheckNewVersionEvent check;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Copied under the lock, then called outside it, so Detach never waits for the handler to
      // return.
      check = OnCheck;
    }
    if (check) check(this, FNewVersion);
  } catch (const std::exception& e) {
    FMsg = e.what();
  }
  DoFinished();
}

void TCheckNewVersionThread::DoFinished() {
  OnMainThread([this] {
    // Detach runs on the main thread too, so the handler cannot go meanwhile.
    if (!FDetached && OnFinished) OnFinished(this);
  });
}

// --- TDownloadThread -------------------------------------------------------------------

TDownloadThread::TDownloadThread() {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TDownloadThread::Detach() {
  std::lock_guard<std::mutex> lock(FLock);
  FDetached = true;
  OnProgress = nullptr;
  OnFinished = nullptr;
}

void TDownloadThread::run() {
  FErrorMsg.clear();
  std::string part;
  bool created = false;
  try {
    std::string error;
    const int fd = CreatePart(FileName, part, error);
    if (fd < 0) throw std::runtime_error(error);
    // From here on the part file exists, so any failure removes it.
    created = true;
    QFile file;
    // AutoCloseHandle gives fd to QFile; when open fails, the descriptor is still this code's to
    // close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      throw std::runtime_error("Cannot write " + part + ": " + file.errorString().toStdString());
    }
    QNetworkAccessManager http;
    std::unique_ptr<QNetworkReply> reply(http.get(Request(Url)));
    QEventLoop loop;
    bool writeFailed = false;
    int64_t received = 0;
    connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
      const QByteArray bytes = reply->readAll();
      received += bytes.size();
      // A short write aborts the reply, which emits finished and so ends the loop.
      if (file.write(bytes) != bytes.size()) {
        writeFailed = true;
        reply->abort();
      }
    });
    connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
            [&](qint64 got, qint64 total) { DoDownloadProgress(got, total); });
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Bytes still buffered after finished are written too, so received counts the whole body.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    if (file.write(rest) != rest.size()) writeFailed = true;
    if (writeFailed)
      throw std::runtime_error("Cannot write " + part + ": " + file.errorString().toStdString());
    if (reply->error() != QNetworkReply::NoError)
      throw std::runtime_error(reply->errorString().toStdString());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // With a Content-Length of 1000 and 640 bytes received, this fails with "after 640 of 1000
    // bytes". Without the header, no length is checked.
    if (length.isValid() && length.toLongLong() != received) {
      throw std::runtime_error("The connection ended after " + std::to_string(received) + " of " +
                               std::to_string(length.toLongLong()) + " bytes");
    }
    // Flushed and synced before the rename, so the target name never leads to a partly written
    // file.
    if (!file.flush() || ::fsync(file.handle()) != 0)
      throw std::runtime_error("Cannot write " + part);
    file.close();
    // The name is replaced, never what it leads to.
    if (::rename(part.c_str(), FileName.c_str()) != 0)
      throw std::runtime_error("Cannot write " + FileName + ": " + std::strerror(errno));
  } catch (const std::exception& e) {
    FErrorMsg = e.what();
    // On any failure only the part file is removed; the target stays as it was.
    if (created) ::unlink(part.c_str());
  }
  DoFinished();
}

void TDownloadThread::DoDownloadProgress(int64_t Received, int64_t Total) {
  FProgress = static_cast<uint32_t>(Received);
  // An unknown total, reported as -1, becomes a maximum of 0.
  FProgressMax = static_cast<uint32_t>(Total < 0 ? 0 : Total);
  DoProgress();
}

void TDownloadThread::DoProgress() {
  OnMainThread([this] {
    // Once Detach has run, the progress report is dropped.
    if (!FDetached && OnProgress) OnProgress(this);
  });
}

void TDownloadThread::DoFinished() {
  OnMainThread([this] {
    if (!FDetached && OnFinished) OnFinished(this);
  });
}
