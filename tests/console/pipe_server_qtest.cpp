// The pipe server on real sockets, its handler on the main thread.

#include <QTest>
#include <atomic>
#include <thread>

#include "console/dsPipes.h"
#include "tests/support/TempDir.h"

class TPipeServerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing_support::TempDir> dir_;

  // Runs f and gives the what() of any std::exception it throws, or "" when it returns, so a
  // failing constructor can be compared as text.
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

 private slots:
  void init() {
    dir_ = std::make_unique<testing_support::TempDir>();
    // Each test points XDG_RUNTIME_DIR at a fresh private folder inside its own temporary dir.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_->MakePrivateDir("run")));
  }
  void cleanup() { dir_.reset(); }

  void roundTripsOnTheMainThread() {
    const Qt::HANDLE main = QThread::currentThreadId();
    bool onMain = true;
    // Requests are 16 bytes and replies 8: "msg3" plus twelve 'x' comes back as "MSG3XXXX", the
    // first OutDataSize() bytes upper-cased.
    TPipeServer server("", "console", 16, 8, [&](TPipeServer* sender, const void* in) {
      onMain = onMain && QThread::currentThreadId() == main;
      // The reply echoes the request's first bytes, upper-cased.
      auto* out = static_cast<char*>(sender->OutData());
      const auto* req = static_cast<const char*>(in);
      for (int i = 0; i < sender->OutDataSize(); ++i)
        out[i] = static_cast<char>(std::toupper(req[i]));
    });
    QCOMPARE(server.PipeName(), std::string("\\\\.\\pipe\\console"));
    QCOMPARE(TPipeServer::SocketPathFor(".", "console"), server.SocketPath());
    std::atomic<int> ok{0};
    // The handler runs on the main thread, so the main thread must keep handling events while this
    // client waits; QTRY_VERIFY_WITH_TIMEOUT does that, and the join comes only afterwards.
    std::thread client([&] {
      for (int i = 0; i < 1000; ++i) {
        std::string reply;
        const std::string request = "msg" + std::to_string(i % 10) + std::string(12, 'x');
        if (TPipeServer::CallNamedPipe(server.SocketPath(), request, reply, 5000) &&
            reply == "MSG" + std::to_string(i % 10) + "XXXX") {
          ++ok;
        }
      }
    });
    QTRY_VERIFY_WITH_TIMEOUT(ok == 1000, 60000);
    client.join();
    QVERIFY(onMain);
  }

  void namesAndASecondServer() {
    TPipeServer first(".", "twice", 4, 4);
    // "." and "" both name the local host here, so the second server clashes with the first.
    QCOMPARE(Message([] { TPipeServer second("", "twice", 4, 4); }),
             std::string("Requested PIPE exists already."));
    QCOMPARE(Message([] { TPipeServer remote("otherhost", "twice", 4, 4); }),
             std::string("Could not create PIPE."));
  }

  void aZeroRequestStopsAfterItsReply() {
    int calls = 0;
    auto server = std::make_unique<TPipeServer>("", "stop", 8, 4,
                                                [&](TPipeServer*, const void*) { ++calls; });
    std::string reply = "unset";
    bool answered = false;
    std::thread client([&] {
      answered =
          TPipeServer::CallNamedPipe(server->SocketPath(), std::string(8, '\0'), reply, 5000);
    });
    client.join();
    QVERIFY(answered);
    QCOMPARE(reply, std::string(4, '\0'));
    QVERIFY(server->wait(5000));  // the thread ended
    QCOMPARE(calls, 0);
    server.reset();  // closes the socket after the thread
  }

  // Destroying the server while a request waits for the main thread ends
  // at once; the handler never runs on the freed server.
  void destroyWhileAHandlerIsPending() {
    int calls = 0;
    auto server = std::make_unique<TPipeServer>("", "busy", 8, 4,
                                                [&](TPipeServer*, const void*) { ++calls; });
    const std::string path = server->SocketPath();
    std::thread client([&] {
      std::string reply;
      TPipeServer::CallNamedPipe(path, "request!", reply, 2000);
    });
    // The delay lets the request reach the server and wait for the main thread before the server
    // is destroyed.
    QThread::msleep(200);  // the request is now queued for the main thread
    server.reset();
    client.join();
    // Any call still queued would run here; calls staying 0 shows none reaches the freed server.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
  }
};

QTEST_MAIN(TPipeServerTest)
#include "pipe_server_qtest.moc"
