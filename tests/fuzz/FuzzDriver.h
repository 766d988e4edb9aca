#pragma once
// The bounded mutation driver the fuzz targets carry when they are not
// built with libFuzzer: every seed is run once, then mutated seeds (bytes
// changed, inserted, cut, target tokens inserted, seeds spliced) until the
// time or run bound. Each target passes its entry point and tokens.
//
// Command line: <target> [--seconds N] [--runs N] [seed files or folders...]

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fuzz_driver {

using TEntry = int (*)(const uint8_t* data, size_t size);

inline std::string Mutate(const std::string& in, const std::vector<std::string>& seeds,
                          const std::vector<std::string>& tokens, std::mt19937_64& rng) {
  std::string s = in;
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < steps; ++k) {
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(pick(s.size() + 1), 1, static_cast<char>(rng()));
        break;
      case 2:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(64, s.size() - at)));
        }
        break;
      case 3:
        if (!tokens.empty()) s.insert(pick(s.size() + 1), tokens[pick(tokens.size())]);
        break;
      case 4:
        if (!s.empty()) {
          size_t at = pick(s.size());
          size_t len = 1 + pick(std::min<size_t>(200, s.size() - at));
          s.insert(pick(s.size() + 1), s.substr(at, len));
        }
        break;
      case 5:
        s.resize(pick(s.size() + 1));
        break;
      case 6: {
        const std::string& other = seeds[pick(seeds.size())];
        size_t cut = pick(s.size() + 1);
        s = s.substr(0, cut) + other.substr(pick(other.size() + 1));
        break;
      }
    }
  }
  if (s.size() > 64 * 1024) s.resize(64 * 1024);
  return s;
}

// Parses the command line (adding seed files to seeds), runs the target and
// reports "<name>: <n> inputs, no fault". A fault aborts inside the entry.
inline int Run(int argc, char** argv, const char* name, TEntry entry,
               std::vector<std::string> seeds, const std::vector<std::string>& tokens,
               uint64_t randomSeed) {
  double seconds = 20;
  long runs = 1000000000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atol(argv[++i]);
    } else {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(a)) {
        for (auto& e : std::filesystem::directory_iterator(a)) files.push_back(e.path());
      } else {
        files.push_back(a);
      }
      for (auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  std::mt19937_64 rng(randomSeed);
  auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long n = 0;
  for (const std::string& s : seeds) entry(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  std::string current = seeds[0];
  while (n < runs && std::chrono::steady_clock::now() < stop) {
    if (n % 64 == 0) current = seeds[static_cast<size_t>(rng() % seeds.size())];
    current = Mutate(current, seeds, tokens, rng);
    entry(reinterpret_cast<const uint8_t*>(current.data()), current.size());
    ++n;
  }
  std::cout << name << ": " << n << " inputs, no fault\n";
  return 0;
}

}  // namespace fuzz_driver
