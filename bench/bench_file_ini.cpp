// The file and ini routines on the service's request road: settings reads
// (every key is read again at each use), folder searches, the CP1250 codec
// and the Uploads text of the in-memory ini.
// Run: build/release/bench/bench_file_ini
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "platform/rtl/Cp1250.h"

namespace {

// A temporary folder with a settings file and an app folder of many files.
struct Fixture {
  // dir ends with "/", so file names append to it directly.
  std::string dir;
  std::string ini;
  Fixture() {
    // mkdtemp replaces the six X's in place in tmpl's buffer, which is writable through data()
    // since C++17.
    std::string tmpl = (std::filesystem::temp_directory_path() / "stendar-bench-XXXXXX").string();
    dir = std::string(mkdtemp(tmpl.data())) + "/";
    ini = dir + "Stendar4.ini";
    std::ofstream(ini) << "[Settings]\r\nPort=8060\r\nChunkSize=4\r\nPassword=secret\r\n"
                          "AutoRegister=1\r\nFullUpload=0\r\nAppsFolder=/srv/apps\r\n"
                          "DateTimeFormat=yyyy-mm-dd\r\n\r\n[Columns]\r\nClientId=100\r\n"
                          "ClientType=60\r\nClientName=120\r\nLastContact=140\r\n";
    // Ten subfolders of 100 files make 1,000 files: odd f gives .csv and even f gives .png, so 500
    // of each.
    for (int s = 0; s < 10; ++s) {
      const std::string sub = dir + "app/sub" + std::to_string(s) + "/";
      std::filesystem::create_directories(sub);
      for (int f = 0; f < 100; ++f) {
        std::ofstream(sub + "t" + std::to_string(f) + (f % 2 ? ".csv" : ".png"));
      }
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The function-local static creates the fixture on first use, shares it across all benchmarks and
// removes the folder at program exit.
Fixture& Files() {
  static Fixture f;
  return f;
}

void BM_IniReadInteger(benchmark::State& state) {
  const std::string ini = Files().ini;
  for (auto _ : state)
    benchmark::DoNotOptimize(ds::IniReadInteger(ini, "Settings", "FullUpload", 0));
}
// ThreadRange(1, 8) runs the read from 1, 2, 4 and 8 threads at once on the same file; real time
// shows contention that per-thread CPU time would hide.
BENCHMARK(BM_IniReadInteger)->ThreadRange(1, 8)->UseRealTime();

void BM_IniReadStringMissingFile(benchmark::State& state) {
  // none.ini is never created, so this times the missing-file path that returns the default.
  const std::string ini = Files().dir + "none.ini";
  for (auto _ : state) benchmark::DoNotOptimize(ds::IniReadString(ini, "Client", "Ver", "1.0.0"));
}
BENCHMARK(BM_IniReadStringMissingFile);

void BM_FindFilesRecursive(benchmark::State& state) {
  const std::string app = Files().dir + "app";
  for (auto _ : state) {
    std::vector<std::string> list;
    // The recursive search from app for *.csv should match 500 of the 1,000 files.
    benchmark::DoNotOptimize(ds::FindFiles("*.csv", app, true, list, true));
  }
  // Items are all 1,000 names visited per iteration, not only the matches.
  state.SetItemsProcessed(state.iterations() * 1000);  // names looked at
}
BENCHMARK(BM_FindFilesRecursive);

// The fixed line repeats until the length reaches bytes, so the result can exceed it by less than
// one line.
std::string Czech(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "P\xF8\xEDli\x9A \x8Elu\x9Dou\xE8k\xFD k\xF9\xF2;12345;3.14\r\n";
  return s;
}

void BM_Cp1250ToUtf8(benchmark::State& state) {
  const std::string ansi = Czech(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(platform::Cp1250ToUtf8(ansi));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ansi.size()));
}
BENCHMARK(BM_Cp1250ToUtf8);

void BM_Utf8ToCp1250(benchmark::State& state) {
  // The input is the converter's own output for the same text, so the reverse direction gets the
  // UTF-8 form that the forward direction produces.
  const std::string utf8 = platform::Cp1250ToUtf8(Czech(1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(platform::Utf8ToCp1250(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToCp1250);

void BM_UploadsTextRoundTrip(benchmark::State& state) {
  std::string text;
  // Fifty sections, table0.csv to table49.csv, each with two keys and a blank line after them.
  for (int i = 0; i < 50; ++i) {
    text += "[table" + std::to_string(i) +
            ".csv]\r\nChecksum=0123456789ABCDEF0123456789ABCDEF\r\n"
            "DateTime=2026-12-12 10:00:00\r\n\r\n";
  }
  // Each iteration parses into a fresh ini, overwrites one key in the last section and serializes
  // it back, so parsing, writing and text output are timed together.
  for (auto _ : state) {
    ds::TMemIniFile ini;
    ds::MemIniSetText(text, ini);
    ini.WriteString("table49.csv", "Checksum", "FEDCBA9876543210FEDCBA9876543210");
    benchmark::DoNotOptimize(ds::MemIniGetText(ini));
  }
}
BENCHMARK(BM_UploadsTextRoundTrip);

}  // namespace

BENCHMARK_MAIN();
