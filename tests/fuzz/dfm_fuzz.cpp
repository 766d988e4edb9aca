// Fuzz target of the component text reader. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer target; built otherwise it carries its
// own driver, which mutates seed texts for a bounded time (a ctest).
//
// Property checked beyond "no crash": whatever the reader accepted is
// written back as text that reads again without a single error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lib/dsDfmUtils.h"
#include "tests/support/DfmHarness.h"

namespace {

class TCountingReader : public ds::TReader {
 public:
  bool Error(const std::string&) override {
    ++errors;
    return true;
  }
  int errors = 0;
};

void Fail(const std::string& what, std::string_view input) {
  std::cerr << "dfm_fuzz: " << what << "\ninput (" << input.size() << " bytes):\n" << input << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (harness::RegisterHarness(), true);
  (void)registered;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  harness::THarness root(nullptr);
  ds::TFormReader reader(false);
  try {
    ds::ReadComponentBytes(&root, input, reader);
  } catch (const ds::EParserError&) {
    return 0;  // a syntax error, reported with its line: fine
  } catch (const std::exception& e) {
    Fail(std::string("unexpected exception: ") + e.what(), input);
  }
  std::string written = ds::ComponentToText(&root);
  harness::THarness again(nullptr);
  TCountingReader check;
  try {
    ds::ReadComponentBytes(&again, written, check);
  } catch (const std::exception& e) {
    Fail(std::string("written text does not read back: ") + e.what() + "\n" + written, input);
  }
  if (check.errors) Fail("written text reads back with errors:\n" + written, input);
  return 0;
}

#ifndef STENDAR_LIBFUZZER
namespace {

const char* const kTokens[] = {
    "object ",
    "inherited ",
    "inline ",
    "end",
    "\r\n",
    " = ",
    "'",
    "''",
    "#",
    "#13",
    "#55357",
    "#56832",
    "$",
    "$FF",
    "-",
    ".",
    "+",
    "<",
    ">",
    "item",
    "item [1]",
    "<>",
    "(",
    ")",
    "{",
    "}",
    "[",
    "]",
    ", ",
    ": THarness",
    ": THarnessChild",
    ": TPicky",
    ": TNope",
    "Items",
    "Notes.Strings",
    "Font.Name",
    "Font.Style",
    "Buddy",
    "Root",
    "Kid",
    "Caption",
    "Width",
    "Small",
    "Big",
    "Ratio",
    "1.5E3",
    "0.5S",
    "Color",
    "clRed",
    "Data",
    "True",
    "nil",
    "Options",
    "[opA, opB]",
    "Align",
    "alTop",
    "Separator",
    "Sub",
    "Link",
    "\xEF\xBB\xBF",
    "\xFF\xFE",
    "\xC4\x8D",
    "\xE8",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};

std::string Mutate(const std::string& in, const std::vector<std::string>& seeds,
                   std::mt19937_64& rng) {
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
      case 3: {
        std::string tok = kTokens[pick(std::size(kTokens))];
        s.insert(pick(s.size() + 1), tok);
        break;
      }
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

}  // namespace

// dfm_fuzz [--seconds N] [--runs N] [seed files or folders...]
int main(int argc, char** argv) {
  double seconds = 20;
  long runs = 1000000000;
  std::vector<std::string> seeds = {harness::MakeHarnessText(3000),
                                    "object R: THarness\r\nend\r\n"};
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
  std::mt19937_64 rng(20261212);
  auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long n = 0;
  for (const std::string& s : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  std::string current = seeds[0];
  while (n < runs && std::chrono::steady_clock::now() < stop) {
    if (n % 64 == 0) current = seeds[static_cast<size_t>(rng() % seeds.size())];
    current = Mutate(current, seeds, rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current.data()), current.size());
    ++n;
  }
  std::cout << "dfm_fuzz: " << n << " inputs, no fault\n";
  return 0;
}
#endif
