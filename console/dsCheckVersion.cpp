#include "console/dsCheckVersion.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

namespace {

QNetworkRequest Request(const std::string& url) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/4.0"));
  return request;
}

// Runs Call on the main thread and waits for it.
template <class F>
void OnMainThread(F&& Call) {
  QMetaObject::invokeMethod(qApp, std::forward<F>(Call), Qt::BlockingQueuedConnection);
}

}  // namespace

// --- TCheckNewVersionThread --------------------------------------------------------

TCheckNewVersionThread::TCheckNewVersionThread() {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCheckNewVersionThread::Detach() {
  std::lock_guard<std::mutex> lock(FLock);
  FDetached = true;
  OnCheck = nullptr;
  OnFinished = nullptr;
}

void TCheckNewVersionThread::run() {
  FNewVersion = false;
  try {
    QNetworkAccessManager http;
    std::unique_ptr<QNetworkReply> reply(http.get(Request(Url)));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError) throw std::runtime_error(reply->errorString().toStdString());
    FUrlData = reply->readAll().toStdString();
    TOnCheckNewVersionEvent check;
    {
      std::lock_guard<std::mutex> lock(FLock);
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
  const QString target = QString::fromStdString(FileName);
  const QString part = target + ".part";
  try {
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      throw std::runtime_error("Cannot write " + part.toStdString() + ": " +
                               file.errorString().toStdString());
    }
    QNetworkAccessManager http;
    std::unique_ptr<QNetworkReply> reply(http.get(Request(Url)));
    QEventLoop loop;
    bool writeFailed = false;
    int64_t received = 0;
    connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
      const QByteArray bytes = reply->readAll();
      received += bytes.size();
      if (file.write(bytes) != bytes.size()) {
        writeFailed = true;
        reply->abort();
      }
    });
    connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
            [&](qint64 got, qint64 total) { DoDownloadProgress(got, total); });
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray rest = reply->readAll();
    received += rest.size();
    if (file.write(rest) != rest.size()) writeFailed = true;
    if (writeFailed) throw std::runtime_error("Cannot write " + part.toStdString() + ": " + file.errorString().toStdString());
    if (reply->error() != QNetworkReply::NoError) throw std::runtime_error(reply->errorString().toStdString());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != received) {
      throw std::runtime_error("The connection ended after " + std::to_string(received) + " of " +
                               std::to_string(length.toLongLong()) + " bytes");
    }
    if (!file.flush()) throw std::runtime_error("Cannot write " + part.toStdString());
    file.close();
    QFile::remove(target);
    if (!QFile::rename(part, target)) throw std::runtime_error("Cannot write " + FileName);
  } catch (const std::exception& e) {
    FErrorMsg = e.what();
    QFile::remove(part);
  }
  DoFinished();
}

void TDownloadThread::DoDownloadProgress(int64_t Received, int64_t Total) {
  FProgress = static_cast<uint32_t>(Received);
  FProgressMax = static_cast<uint32_t>(Total < 0 ? 0 : Total);
  DoProgress();
}

void TDownloadThread::DoProgress() {
  OnMainThread([this] {
    if (!FDetached && OnProgress) OnProgress(this);
  });
}

void TDownloadThread::DoFinished() {
  OnMainThread([this] {
    if (!FDetached && OnFinished) OnFinished(this);
  });
}
