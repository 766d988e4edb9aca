// Fuzz target of the app conversion road: component text read into a
// document, written as terminal text, as "getapp" does. Built with clang
// and -fsanitize=fuzzer it is a libFuzzer entry; otherwise it carries its
// own bounded mutation driver (a ctest).
//
// Properties checked beyond "no crash, no leak": the terminal text is
// written without an error, and the document's own component text reads
// back into a document that writes the same terminal text.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "tests/support/AppTextGenerator.h"

namespace {

void Fail(const std::string& what, std::string_view input) {
  std::cerr << "appfile_fuzz: " << what << "\ninput (" << input.size() << " bytes):\n"
            << input << "\n";
  std::abort();
}

std::vector<std::string> Terminal(appfile::TQuillonFile& doc) {
  std::vector<std::string> sl;
  doc.SaveToStrings(sl, ".qlxxxx", true);
  return sl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfile::RegisterQuillonClasses();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  appfile::TQuillonFile doc(nullptr);
  appfile::TQuillonReader reader;
  try {
    ds::ReadComponentBytes(&doc, input, reader);
  } catch (const ds::EParserError&) {
    return 0;  // a syntax error, reported with its line: fine
  } catch (const std::exception& e) {
    Fail(std::string("unexpected exception: ") + e.what(), input);
  }
  std::vector<std::string> terminal;
  try {
    terminal = Terminal(doc);
  } catch (const std::exception& e) {
    Fail(std::string("terminal text failed: ") + e.what(), input);
  }
  std::vector<std::string> text;
  doc.SaveToStrings(text, ".qlxx", false);
  appfile::TQuillonFile again(nullptr);
  try {
    ds::StringsToComponent(&again, text, false);
  } catch (const std::exception& e) {
    Fail(std::string("own component text does not read back: ") + e.what(), input);
  }
  if (Terminal(again) != terminal)
    Fail("terminal text differs after a component text round trip", input);
  return 0;
}

#ifndef STENDAR_LIBFUZZER
namespace {

const char* const kTokens[] = {"object ",
                               "end",
                               "\n",
                               " = ",
                               "'",
                               "''",
                               "#",
                               "#124",
                               "#13#10",
                               "-",
                               "<",
                               ">",
                               "item",
                               "end>",
                               "(",
                               ")",
                               "True",
                               "False",
                               "0",
                               "2147483647",
                               "-2147483648",
                               "255",
                               "0.5",
                               ": TActionsContainer",
                               ": TTriggersContainer",
                               ": TActionScreen",
                               ": TTriggerTimer",
                               ": TTriggerUnknown",
                               ": TTriggerScan",
                               ": TQuillonCopy",
                               ": TQuillonDbCopy",
                               ": TNope",
                               "ActionName",
                               "ActionId",
                               "Skip",
                               "Breakpoint",
                               "Bookmark",
                               "Width",
                               "Height",
                               "FreeEdits",
                               "TriggerName",
                               "GotoAction",
                               "TimeTriggerType",
                               "tttEveryDay",
                               "EveryDayAt",
                               "Interval",
                               "Text",
                               "Columns",
                               "Separator",
                               "StartPos",
                               "Select",
                               "Variables.Strings",
                               "Labels",
                               "ToServerDatabases",
                               "FromTerminalDatabases",
                               "ToTerminalDatabases",
                               "ComParams.Strings",
                               "Test",
                               "EnableCom",
                               "UseAction",
                               "|",
                               "$0001",
                               "\xC4\x8D",
                               "\xEF\xBB\xBF"};

std::string Mutate(const std::string& in, const std::vector<std::string>& seeds,
                   std::mt19937_64& rng) {
  std::string s = in;
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < steps; ++k) {
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(64, s.size() - at)));
        }
        break;
      case 2:
        s.insert(pick(s.size() + 1), kTokens[pick(std::size(kTokens))]);
        break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          size_t len = 1 + pick(std::min<size_t>(300, s.size() - at));
          s.insert(pick(s.size() + 1), s.substr(at, len));
        }
        break;
      case 4:
        s.resize(pick(s.size() + 1));
        break;
      case 5: {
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

// appfile_fuzz [--seconds N] [--runs N] [seed files or folders...]
int main(int argc, char** argv) {
  double seconds = 20;
  long runs = 1000000000;
  testing_support::TAppTextGenerator gen;
  gen.Screens = 6;
  gen.Triggers = 6;
  gen.Tables = 2;
  gen.Labels = 1;
  std::vector<std::string> seeds = {gen.Text(), "object A: TQuillonFile\nend\n"};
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
  std::mt19937_64 rng(20261213);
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
  std::cout << "appfile_fuzz: " << n << " inputs, no fault\n";
  return 0;
}
#endif
