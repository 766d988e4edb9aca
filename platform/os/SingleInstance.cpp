#include "platform/os/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace platform {

namespace {

constexpr char kRequestTag = 'A';  // a request is the tag and the title
constexpr int kTimeoutSeconds = 5;

void SetTimeouts(int fd) {
  timeval tv{kTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The socket's address for a title: the readable name when it fits in
// sun_path, else a hash of it (the title itself travels in the request).
bool SocketAddress(const std::string& title, sockaddr_un& addr) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  std::string path = RuntimeName("window-" + title, ".sock");
  if (path.size() >= sizeof addr.sun_path) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : title) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    path = folder + "/window-" + hex + ".sock";
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int Connect(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// True when dir is a folder of this user's own, closed to everyone else, in
// a folder only its owner (this user or root) can change, or a sticky one:
// no other user made it or can put another in its place.
bool Private(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return false;
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
  if (::stat(parent.c_str(), &st) != 0) return false;
  return (st.st_uid == 0 || st.st_uid == ::getuid()) &&
         ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// dir when it is private, made (mode 0700) when missing; "" otherwise.
std::string MadePrivate(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return Private(dir) ? dir : std::string();
}

}  // namespace

std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    std::string dir = xdg;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (Private(dir)) return dir;
  }
  // Without one of its own (sudo, su), a folder that only this user, or
  // root, can make: never one in a folder open to all, such as /tmp, where
  // another user could make it first.
  const uid_t uid = ::getuid();
  const std::string session = "/run/user/" + std::to_string(uid);
  if (Private(session)) return session;
  if (uid == 0) return MadePrivate("/run/stendar");
  const passwd* pw = ::getpwuid(uid);
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return {};
  std::string home = pw->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // The home itself may be open to others' reading; it must be this user's.
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0 || st.st_uid != uid || (st.st_mode & 022) != 0) return {};
  const std::string cache = home + "/.cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::lstat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 022) != 0)
    return {};
  return MadePrivate(cache + "/stendar");
}

std::string RuntimeName(const std::string& name, const std::string& suffix) {
  std::string out = RuntimeFolder() + "/";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + suffix;
}

int TakeInstanceLock(const std::string& name) {
  if (name.empty()) return 1;  // an unnamed mutex is always new
  if (RuntimeFolder().empty()) return -1;
  std::string path = RuntimeName(name, ".lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;  // fd stays open: held until exit
  int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? 0 : -1;
}

struct ActivationListener::State {
  std::string title;
  std::function<void()> activate;
  sockaddr_un addr{};
  int listenFd = -1;
  int stopFd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::thread thread;

  void Serve(int fd) {
    SetTimeouts(fd);
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n >= 1 && buf[0] == kRequestTag) {
      bool match = std::string_view(buf + 1, static_cast<size_t>(n - 1)) == title;
      if (match && activate) {
        try {
          activate();
        } catch (...) {
          match = false;
        }
      }
      char reply = match ? '1' : '0';
      ::send(fd, &reply, 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  void Run() {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) Serve(fd);
      }
    }
  }
};

ActivationListener::ActivationListener(const std::string& title, std::function<void()> activate)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.title = title;
  s.activate = std::move(activate);
  if (!SocketAddress(title, s.addr)) return;
  // A live listener keeps its socket; a stale socket file is replaced.
  int probe = Connect(s.addr);
  if (probe >= 0) {
    ::close(probe);
    return;
  }
  ::unlink(s.addr.sun_path);
  s.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct stat st {};
  if (s.listenFd < 0 ||
      ::bind(s.listenFd, reinterpret_cast<const sockaddr*>(&s.addr), sizeof s.addr) != 0 ||
      ::listen(s.listenFd, 8) != 0 || ::stat(s.addr.sun_path, &st) != 0 ||
      (s.stopFd = ::eventfd(0, EFD_CLOEXEC)) < 0) {
    if (s.listenFd >= 0) ::close(s.listenFd);
    s.listenFd = -1;
    return;
  }
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.thread = std::thread([&s] { s.Run(); });
}

ActivationListener::~ActivationListener() {
  State& s = *state_;
  if (s.thread.joinable()) {
    uint64_t one = 1;
    ssize_t written = ::write(s.stopFd, &one, sizeof one);
    (void)written;
    s.thread.join();
  }
  if (s.listenFd >= 0) {
    ::close(s.listenFd);
    // Remove the socket file only while it is still the one we made.
    struct stat st {};
    if (::stat(s.addr.sun_path, &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino)
      ::unlink(s.addr.sun_path);
  }
  if (s.stopFd >= 0) ::close(s.stopFd);
}

bool ActivationListener::Listening() const { return state_->listenFd >= 0; }

const std::string& ActivationListener::Title() const { return state_->title; }

bool RequestActivation(const std::string& title) {
  sockaddr_un addr{};
  if (!SocketAddress(title, addr)) return false;
  int fd = Connect(addr);
  if (fd < 0) return false;
  SetTimeouts(fd);
  std::string request = kRequestTag + title;
  char reply = 0;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            ::recv(fd, &reply, 1, 0) == 1 && reply == '1';
  ::close(fd);
  return ok;
}

}  // namespace platform
