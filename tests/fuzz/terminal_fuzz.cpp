// Fuzz target of the terminal text reader: the sectioned text a terminal
// runs is read into a document, written again and read again. Built with
// clang and -fsanitize=fuzzer it is a libFuzzer entry; otherwise it carries
// its own bounded mutation driver (a ctest).
//
// Properties checked beyond "no crash, no leak": the reader raises only its
// own errors (also on its own text: lines it keeps as they stand, such as
// the "secret" section's, may read as sections once written), whatever it
// read is written without an error, and a text written as it was read
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/rtl/Rtl.h"
#include "tests/fuzz/FuzzDriver.h"
#include "tests/support/AppTextGenerator.h"

namespace {

void Fail(const std::string& what, std::string_view input) {
  std::cerr << "terminal_fuzz: " << what << "\ninput (" << input.size() << " bytes):\n"
            << input << "\n";
  std::abort();
}

// Reads the lines into a new document (what is read before an error
// stays) and writes its terminal text.
std::vector<std::string> ReadWrite(const std::vector<std::string>& lines, std::string_view input,
                                   std::string& error) {
  appfile::TQuillonFile doc(nullptr);
  error.clear();
  try {
    doc.ReadTerminalText(lines);
  } catch (const rtl::Exception& e) {
    error = e.what();
  } catch (const std::exception& e) {
    Fail(std::string("unexpected exception: ") + e.what(), input);
  }
  std::vector<std::string> text;
  try {
    doc.SaveToStrings(text, ".qlxxxx", true);
  } catch (const std::exception& e) {
    Fail(std::string("terminal text of what was read failed: ") + e.what(), input);
  }
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfile::RegisterQuillonClasses();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::vector<std::string> first = ReadWrite(rtl::SplitLines(input), input, error);
  const std::vector<std::string> second = ReadWrite(first, input, error);
  // A text that reads without an error and is written back as it stands
  // reads back the same.
  if (error.empty() && first == rtl::SplitLines(input) && second != first)
    Fail("terminal text differs when read again:\n" + Joined(second), input);
  return 0;
}

#ifndef STENDAR_LIBFUZZER
namespace {

const char* const kTokens[] = {" begin",
                               " end",
                               "\r\n",
                               "\n",
                               "|",
                               ";",
                               "=",
                               "Settings",
                               "Screens",
                               "Actions",
                               "Triggers",
                               "Variables",
                               "Databases",
                               "Labels",
                               "Breakpoints",
                               "Replacements",
                               "0",
                               "1",
                               "-1",
                               "2147483647",
                               "255",
                               "True",
                               "False",
                               "\xC4\x8D",
                               "\xEF\xBB\xBF",
                               "#",
                               "$",
                               "'",
                               "\"",
                               "\t",
                               ",",
                               "[",
                               "]"};

// The terminal text of a component text.
std::string TerminalOf(const std::string& componentText) {
  appfile::RegisterQuillonClasses();
  appfile::TQuillonFile doc(nullptr);
  appfile::TQuillonReader reader;
  ds::ReadComponentBytes(&doc, componentText, reader);
  std::vector<std::string> lines;
  doc.SaveToStrings(lines, ".qlxxxx", true);
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  for (const std::string& app : testing_support::TAppTextGenerator::SmallApps(4))
    seeds.push_back(TerminalOf(app));
  return fuzz_driver::Run(argc, argv, "terminal_fuzz", LLVMFuzzerTestOneInput, seeds,
                          {std::begin(kTokens), std::end(kTokens)}, 20261215);
}
#endif
