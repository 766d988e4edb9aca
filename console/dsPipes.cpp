#include "console/dsPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/Rtl.h"
#include "platform/os/SingleInstance.h"

namespace {

constexpr const char* kExists = "Requested PIPE exists already.";
constexpr const char* kCannotCreate = "Could not create PIPE.";
// How long a connected client may take to send its request.
constexpr int kRequestWaitMs = 5000;

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Closes a descriptor on every path.
struct TFd {
  int fd;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// One handler call handed to the main thread; shared so that a call that runs
// after the server stopped finds it cancelled instead of a freed server.
struct TPipeServer::TCall {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
};

std::string TPipeServer::SocketPathFor(const std::string& aServer, const std::string& aPipe) {
  const std::string server = aServer.empty() ? "." : aServer;
  if (server != ".") return "";  // no other machine's pipes can be reached
  const std::string name = "\\\\" + server + "\\pipe\\" + aPipe;
  if (platform::RuntimeFolder().empty()) return "";
  return platform::RuntimeName(name, ".pipe");
}

TPipeServer::TPipeServer(const std::string& aServer, const std::string& aPipe, int32_t InDataSize,
                         int32_t OutDataSize, TPipeDataRecieved OnData)
    : FOnData(std::move(OnData)), FInDataSize(InDataSize), FOutDataSize(OutDataSize) {
  FPipeName = "\\\\" + (aServer.empty() ? std::string(".") : aServer) + "\\pipe\\" + aPipe;
  FSocketPath = SocketPathFor(aServer, aPipe);
  if (FInDataSize < 2 || FOutDataSize < 0) throw rtl::Exception(kCannotCreate);
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) throw rtl::Exception(kCannotCreate);
  try {
    StartUpServer();
  } catch (...) {
    ::close(FWake[0]);
    ::close(FWake[1]);
    throw;
  }
  start();
}

TPipeServer::~TPipeServer() {
  if (HandleValid()) {
    ShutDownServer();
  } else {
    FStopping = true;
    (void)!::write(FWake[1], "x", 1);
    wait();
  }
  ::close(FWake[0]);
  ::close(FWake[1]);
}

void TPipeServer::StartUpServer() {
  sockaddr_un addr;
  if (!MakeAddress(FSocketPath, addr)) throw rtl::Exception(kCannotCreate);
  {
    // Someone answering on that name already serves the pipe.
    TFd probe{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
    if (probe.fd >= 0 &&
        ::connect(probe.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      throw rtl::Exception(kExists);
    }
  }
  // A socket file nobody answers on is left over from a server that ended.
  struct stat st {};
  if (::lstat(FSocketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(FSocketPath.c_str());
  TFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
  if (fd.fd < 0 || ::bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.fd, 16) != 0) {
    throw rtl::Exception(kCannotCreate);
  }
  FHandle = fd.fd;
  fd.fd = -1;
}

void TPipeServer::ShutDownServer() {
  if (!HandleValid()) return;
  FStopping = true;
  {
    // A handler call not yet run on the main thread will not run.
    std::shared_ptr<TCall> call = std::atomic_load(&FPending);
    if (call) {
      std::lock_guard<std::mutex> lock(call->m);
      call->cancelled = true;
      call->cv.notify_all();
    }
  }
  (void)!::write(FWake[1], "x", 1);
  wait();  // the socket is closed only after the thread stopped using it
  ::close(FHandle);
  FHandle = -1;
  ::unlink(FSocketPath.c_str());
}

bool TPipeServer::Dispatch(std::vector<char>& In, std::vector<char>& Out) {
  auto call = std::make_shared<TCall>();
  std::atomic_store(&FPending, call);
  if (FStopping) return false;
  QMetaObject::invokeMethod(
      qApp,
      [this, call, &In, &Out] {
        std::lock_guard<std::mutex> lock(call->m);
        if (call->cancelled) return;  // the server, In and Out may be gone
        FInData = In.data();
        FOutData = Out.data();
        try {
          if (FOnData) FOnData(this, FInData);
        } catch (...) {
          // A failing handler answers with what it wrote so far.
        }
        FInData = nullptr;
        FOutData = nullptr;
        call->done = true;
        call->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(call->m);
  call->cv.wait(lock, [&] { return call->done || call->cancelled; });
  std::atomic_store(&FPending, std::shared_ptr<TCall>());
  return call->done;
}

void TPipeServer::run() {
  while (!FStopping) {
    pollfd fds[2] = {{FHandle, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || FStopping) break;
    TFd client{::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC)};
    if (client.fd < 0) continue;  // connect failed: start over
    // The buffers live for this client only and go on every path.
    std::vector<char> in(static_cast<size_t>(FInDataSize), 0);
    std::vector<char> out(static_cast<size_t>(FOutDataSize), 0);
    pollfd wait[2] = {{client.fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(wait, 2, kRequestWaitMs) <= 0 || wait[1].revents != 0) continue;
    if (::recv(client.fd, in.data(), in.size(), 0) <= 0) continue;
    if (in[0] == 0 && in[1] == 0) {
      FStopping = true;  // a stop request: answered, then the loop ends
    } else if (!Dispatch(in, out)) {
      break;
    }
    (void)!::send(client.fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
}

bool TPipeServer::CallNamedPipe(const std::string& Path, const std::string& Request,
                                std::string& Reply, int TimeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(Path, addr)) return false;
  TFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
  if (fd.fd < 0 || ::connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return false;
  if (::send(fd.fd, Request.data(), Request.size(), MSG_NOSIGNAL) < 0) return false;
  pollfd p{fd.fd, POLLIN, 0};
  if (::poll(&p, 1, TimeoutMs) <= 0) return false;
  std::vector<char> buf(65536);
  const ssize_t n = ::recv(fd.fd, buf.data(), buf.size(), 0);
  if (n < 0) return false;
  Reply.assign(buf.data(), static_cast<size_t>(n));
  return true;
}
