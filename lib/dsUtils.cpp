/*
 * Reads a file's version resource and times into TFileVersionInfo, compares dotted version texts,
 * sets and tests bits numbered from 1, starts processes, and keeps one running instance per
 * program. GetInfoFor fills the numbers and texts first and then calls ReadTimes; for the running
 * program's own file without a resource it uses the build's version numbers instead. The
 * activation listener is one process-wide object behind a mutex: SetActivationHandler replaces it,
 * and ActivatePrevInstance drops it when it listens for the same title before sending its request.
 */
#include "lib/dsUtils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "StendarVersion.h"
#include "platform/rtl/OsError.h"
#include "platform/os/PeVersion.h"
#include "platform/os/Process.h"
#include "platform/os/SingleInstance.h"

namespace ds {

namespace {

// A file time (UTC seconds and nanoseconds) as a local TDateTime.
rtl::TDateTime LocalDateTime(const statx_timestamp& ts) {
  time_t secs = static_cast<time_t>(ts.tv_sec);
  struct tm local {};
  // When localtime_r fails without setting errno, EOVERFLOW is raised instead.
  if (!::localtime_r(&secs, &local)) rtl::RaiseLastOSError(errno ? errno : EOVERFLOW);
  rtl::TDateTime date, time;
  if (!rtl::TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
      !rtl::TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                          static_cast<int>(ts.tv_nsec / 1000000), time))
    rtl::RaiseLastOSError(EOVERFLOW);
  // For a negative date the time of day counts away from zero, so it is subtracted.
  return date >= 0 ? date + time : date - time;
}

// Whether FName is the program running in this process.
bool IsOwnProgram(const std::string& FName) {
  struct stat self {
  }, file{};
  // Matching device and inode finds the same file whatever path or link FName uses.
  return ::stat("/proc/self/exe", &self) == 0 && ::stat(FName.c_str(), &file) == 0 &&
         self.st_dev == file.st_dev && self.st_ino == file.st_ino;
}

int32_t BitMask(uint8_t Bit) {
  // Bit 1 gives shift 0; Bit 0 wraps to 255 and 255 % 32 = 31, the highest bit; Bit 33 gives 32 %
  // 32 = 0, bit 1 again.
  unsigned n = static_cast<uint8_t>(Bit - 1) % 32u;
  // The shift is done unsigned so that a shift by 31 is defined; the cast then gives the lowest
  // int32_t.
  return static_cast<int32_t>(uint32_t{1} << n);
}

// Takes the next dotted part off `text`: -1 once the text is empty.
int32_t NextVersionPart(std::string_view& text) {
  if (text.empty()) return -1;
  size_t dot = text.find('.');
  std::string_view piece = text.substr(0, dot);
  // Without a dot the whole rest is taken. "1.2." gives 1, then 2, then -1 once the text is empty.
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  return rtl::StrToInt(piece);
}

std::mutex gActivationMutex;
std::unique_ptr<platform::ActivationListener> gActivation;

}  // namespace

void TFileVersionInfo::GetInfoFor(const std::string& FName) {
  std::optional<std::string> raw = platform::ReadVersionResource(FName);
  if (!raw) {
    // Neither the fields nor the times are touched here, so a new object keeps its zeros and empty
    // texts.
    if (!IsOwnProgram(FName)) return;
    // Our own programs carry no version resource: they report the build's.
    FMajor = STENDAR_VERSION_MAJOR;
    FMinor = STENDAR_VERSION_MINOR;
    FRelease = STENDAR_VERSION_PATCH;
    FBuild = 0;
    FProductVersion = STENDAR_VERSION;
    ReadTimes(FName);
    return;
  }
  platform::VersionResource res(std::move(*raw));
  std::optional<std::string_view> translation = res.Query("\\VarFileInfo\\Translation");
  // At least one language and code page pair of 4 bytes is needed; only the first pair is used.
  if (!translation || translation->size() < 4) return;
  if (auto fixed = res.Query("\\")) {
    if (auto v = platform::DecodeFixedFileInfo(*fixed)) {
      FMajor = v->major;
      FMinor = v->minor;
      FRelease = v->release;
      FBuild = v->build;
    }
  }
  auto* t = reinterpret_cast<const unsigned char*>(translation->data());
  // Both values are read as little-endian 16-bit numbers; language 0x0409 and code page 0x04B0
  // give the block "040904B0".
  unsigned language = t[0] | (t[1] << 8), codePage = t[2] | (t[3] << 8);
  // Eight hex digits plus the terminating zero.
  char block[9];
  std::snprintf(block, sizeof block, "%04X%04X", language, codePage);
  std::string prefix = std::string("\\StringFileInfo\\") + block + "\\";
  std::string* fields[] = {&FCompanyName,      &FFileDescription, &FInternalName,  &FLegalCopyright,
                           &FOriginalFilename, &FProductName,     &FProductVersion};
  const char* names[] = {"CompanyName",      "FileDescription", "InternalName",  "LegalCopyright",
                         "OriginalFilename", "ProductName",     "ProductVersion"};
  // fields and names are parallel arrays of 7; a missing string leaves its field empty.
  for (size_t i = 0; i < 7; ++i) *fields[i] = res.QueryText(prefix + names[i]).value_or("");
  ReadTimes(FName);
}

void TFileVersionInfo::ReadTimes(const std::string& FName) {
  struct statx sx {};
  // A failing statx raises with the errno of the call.
  if (::statx(AT_FDCWD, FName.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
    rtl::RaiseLastOSError(errno);
  // Not every file system records a birth time; the last write stands in.
  FDateCreated = LocalDateTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
  FDatemModified = LocalDateTime(sx.stx_mtime);
}

std::string TFileVersionInfo::FileVersion() const {
  return std::to_string(FMajor) + "." + std::to_string(FMinor) + "." + std::to_string(FRelease) +
         "." + std::to_string(FBuild);
}

std::string FileVersionStr(const std::string& FileName, int Parts) {
  TFileVersionInfo info;
  info.GetInfoFor(FileName);
  const uint16_t numbers[] = {info.Major(), info.Minor(), info.Release(), info.Build()};
  std::string out;
  for (int k = 0; k < Parts && k < 4; ++k) out += std::to_string(numbers[k]) + ".";
  if (!out.empty()) out.pop_back();
  return out;
}

bool VersionIsLower(std::string_view A, std::string_view B) {
  int32_t a[4], b[4];
  // Missing parts become -1, so "1.2" is lower than "1.2.0" (-1 < 0).
  for (int32_t& part : a) part = NextVersionPart(A);
  for (int32_t& part : b) part = NextVersionPart(B);
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

int32_t ClearBit(int32_t Value, uint8_t Bit) { return Value & ~BitMask(Bit); }
bool BitIsSet(int32_t Value, uint8_t Bit) { return (Value & BitMask(Bit)) != 0; }
int32_t SetBit(int32_t Value, uint8_t Bit) { return Value | BitMask(Bit); }

int RunProcess(const std::string& Cmd, bool Wait, const std::string& Params, bool Show) {
  (void)Show;
  // Show is ignored.
  return platform::SpawnProgram(Cmd, platform::SplitCommandLine(Params), Wait);
}

bool IsAlreadyRunning(const std::string& Name) {
  int taken = platform::TakeInstanceLock(Name);
  if (taken < 0) throw rtl::Exception("CreateMutex failed.");
  // A negative result is an error; 0 means another holder has the lock, so the program is already
  // running.
  return taken == 0;
}

bool SetActivationHandler(const std::string& Title, std::function<void()> Activate) {
  std::lock_guard<std::mutex> lock(gActivationMutex);
  // The old listener is released before the new one is made, so one for the same title cannot
  // stand in its way.
  gActivation.reset();
  if (!Activate) return true;
  auto listener = std::make_unique<platform::ActivationListener>(Title, std::move(Activate));
  // On failure no handler stays registered, because the previous one was already dropped.
  if (!listener->Listening()) return false;
  gActivation = std::move(listener);
  return true;
}

bool ActivatePrevInstance(const std::string& Title) {
  {
    std::lock_guard<std::mutex> lock(gActivationMutex);
    // The own registration is dropped only for the same title, so the request reaches another
    // process; the mutex is released before the request is sent.
    if (gActivation && gActivation->Title() == Title) gActivation.reset();
  }
  return platform::RequestActivation(Title);
}

}  // namespace ds
