#pragma once
// Whole-file I/O for the routine tests, on absolute paths.

#include <fstream>
#include <sstream>
#include <string>

namespace routines_test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace routines_test
