#pragma once
// dsUtils: version information of files, dotted version comparison, bits
// numbered from 1, starting programs, and one running instance per program.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/Rtl.h"

namespace ds {

// Version resource and time stamps of a file. A new object holds empty texts
// and zeros; GetInfoFor fills it.
class TFileVersionInfo {
 public:
  TFileVersionInfo() = default;

  // Fills the fields from the file's version resource and its times. Silent
  // (nothing filled) when the file is missing or has no version resource; our
  // own running program reports the version it was built with. Raises
  // rtl::EOSError when the times of a file with a resource cannot be read.
  void GetInfoFor(const std::string& FName);

  const std::string& CompanyName() const { return FCompanyName; }
  const std::string& FileDescription() const { return FFileDescription; }
  std::string FileVersion() const;  // "Major.Minor.Release.Build"
  const std::string& InternalName() const { return FInternalName; }
  const std::string& LegalCopyright() const { return FLegalCopyright; }
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  const std::string& ProductName() const { return FProductName; }
  const std::string& ProductVersion() const { return FProductVersion; }
  uint16_t Major() const { return FMajor; }
  uint16_t Minor() const { return FMinor; }
  uint16_t Release() const { return FRelease; }
  uint16_t Build() const { return FBuild; }
  rtl::TDateTime DateCreated() const { return FDateCreated; }
  rtl::TDateTime DatemModified() const { return FDatemModified; }

 private:
  void ReadTimes(const std::string& FName);

  std::string FCompanyName, FFileDescription, FInternalName, FLegalCopyright, FOriginalFilename,
      FProductName, FProductVersion;
  uint16_t FMajor = 0, FMinor = 0, FRelease = 0, FBuild = 0;
  rtl::TDateTime FDateCreated = 0, FDatemModified = 0;
};

// The first `Parts` numbers of the file's version joined by "." (at most
// four); "" for Parts below 1; zeros for a file without version resource.
std::string FileVersionStr(const std::string& FileName, int Parts);

// True when version text A is lower than B, compared part by part as
// integers (a missing part counts as -1). A part that is not an integer
// raises rtl::EConvertError "'%s' is not a valid integer value".
bool VersionIsLower(std::string_view A, std::string_view B);

// Bits numbered from 1: bit n has the value 2^(n-1), n taken as
// ((n - 1) mod 256) mod 32, so 0 and 32 mean the highest bit, 33 means bit 1.
int32_t ClearBit(int32_t Value, uint8_t Bit);
bool BitIsSet(int32_t Value, uint8_t Bit);
int32_t SetBit(int32_t Value, uint8_t Bit);

// Starts the program Cmd (its path exactly, no shell) with the arguments of
// Params (split as Windows programs split a command line). Returns -1 when it
// cannot be started, its exit code when Wait is set, else 0. Show has no
// meaning here: there are no windows to show or hide.
int RunProcess(const std::string& Cmd, bool Wait, const std::string& Params, bool Show);

// True when another holder (another process, or an earlier call in this one)
// already has the instance lock Name; otherwise takes it for the life of the
// process. Raises rtl::Exception "CreateMutex failed." when the lock file
// cannot be opened.
bool IsAlreadyRunning(const std::string& Name);

// The first instance's half: while registered, ActivatePrevInstance(Title)
// from another process calls Activate on a background thread (post it to the
// window's own thread). An empty Activate unregisters. False when the socket
// cannot be set up or another live instance already listens for Title.
bool SetActivationHandler(const std::string& Title, std::function<void()> Activate);

// Asks the instance that registered Title to bring its window to the front;
// True when it did. Drops this process's own registration for Title first,
// so that it cannot find itself.
bool ActivatePrevInstance(const std::string& Title);

}  // namespace ds
