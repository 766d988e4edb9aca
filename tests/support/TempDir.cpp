// Temporary test folders.

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path p = path_ + std::string(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

std::string TempDir::MakeDir(std::string_view relative) const {
  const std::string p = path_ + std::string(relative);
  std::filesystem::create_directories(p);
  return p;
}

std::string TempDir::MakePrivateDir(std::string_view relative) const {
  const std::string p = MakeDir(relative);
  ::chmod(p.c_str(), 0700);
  return p;
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(path_ + std::string(relative), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetModified(const std::string& file, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

bool SetModifiedTo(const std::string& file, int64_t epochSeconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(epochSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && st.st_mtim.tv_sec == epochSeconds;
}

}  // namespace testing_support
