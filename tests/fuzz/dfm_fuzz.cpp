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
#include "tests/fuzz/FuzzDriver.h"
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

}  // namespace

int main(int argc, char** argv) {
  return fuzz_driver::Run(argc, argv, "dfm_fuzz", LLVMFuzzerTestOneInput,
                          {harness::MakeHarnessText(3000), "object R: THarness\r\nend\r\n"},
                          {std::begin(kTokens), std::end(kTokens)}, 20261212);
}
#endif
