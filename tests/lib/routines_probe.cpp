// A small program the process and single-instance tests start:
//   exit N             ends with exit code N
//   args FILE A...     writes its arguments to FILE, one a line
//   fds FILE           writes the numbers of its open descriptors to FILE
//   lock NAME          exit code 1 when IsAlreadyRunning(NAME), else 0 (2 on error)
//   activate TITLE     exit code 1 when ActivatePrevInstance(TITLE), else 0
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/dsUtils.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string cmd = argv[1];
  if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
  if (cmd == "args" && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    return 0;
  }
  if (cmd == "fds" && argc == 3) {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 101;
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      list += std::string(e->d_name) + '\n';
    }
    closedir(dir);
    std::ofstream(argv[2], std::ios::binary) << list;
    return 0;
  }
  try {
    if (cmd == "lock" && argc == 3) return ds::IsAlreadyRunning(argv[2]) ? 1 : 0;
    if (cmd == "activate" && argc == 3) return ds::ActivatePrevInstance(argv[2]) ? 1 : 0;
  } catch (const std::exception&) {
    return 2;
  }
  return 100;
}
