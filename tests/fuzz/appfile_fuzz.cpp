// Fuzz target of the app conversion road: component text read into a
// document, written as terminal text, as "getapp" does. Built with clang
// and -fsanitize=fuzzer it is a libFuzzer entry; otherwise it carries its
// own bounded mutation driver (a ctest).
//
// The terminal text it writes is read back by the terminal text reader.
// Properties checked beyond "no crash, no leak": the terminal text is
// written without an error, and the document's own component text reads
// back into a document that writes the same terminal text (after one pass
// when the app holds values stored only under a condition).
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
  // The terminal text reader, on the text just written and on the raw
  // input: whatever it raises is one of its own errors, never a crash, and
  // what it read writes again.
  for (const std::vector<std::string>& lines : {terminal, rtl::SplitLines(input)}) {
    appfile::TQuillonFile back(nullptr);
    try {
      back.ReadTerminalText(lines);
    } catch (const rtl::Exception&) {
    }
    try {
      Terminal(back);
    } catch (const std::exception& e) {
      Fail(std::string("terminal text of what was read failed: ") + e.what(), input);
    }
  }
  std::vector<std::string> text;
  doc.SaveToStrings(text, ".qlxx", false);
  appfile::TQuillonFile again(nullptr);
  try {
    ds::StringsToComponent(&again, text, false);
  } catch (const std::exception& e) {
    Fail(std::string("own component text does not read back: ") + e.what(), input);
  }
  if (Terminal(again) == terminal) return 0;
  // Some values are carried by the terminal line but stored in component
  // text only under a condition (a search's ActionValue while UseActionValue
  // is set, a save's Fields without a script, ...): the first pass drops
  // them. From then on the text must be a fixed point.
  std::vector<std::string> second;
  again.SaveToStrings(second, ".qlxx", false);
  appfile::TQuillonFile third(nullptr);
  ds::StringsToComponent(&third, second, false);
  if (Terminal(third) != Terminal(again))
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
                               "1E300",
                               "-7.25",
                               ": TActionsContainer",
                               ": TTriggersContainer",
                               ": TActionScreen",
                               ": TTriggerTimer",
                               ": TTriggerUnknown",
                               ": TTriggerScan",
                               ": TQuillonCopy",
                               ": TQuillonDbCopy",
                               ": TNope",
                               ": TActionSave",
                               ": TActionSearch",
                               ": TActionOperation",
                               ": TActionPrint",
                               "Fields",
                               "SplitFields",
                               "Tags",
                               "Operation",
                               "otRow",
                               "SoundType",
                               "Script",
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds = testing_support::TAppTextGenerator::SmallApps(6);
  seeds.push_back("object A: TQuillonFile\nend\n");
  return fuzz_driver::Run(argc, argv, "appfile_fuzz", LLVMFuzzerTestOneInput, seeds,
                          {std::begin(kTokens), std::end(kTokens)}, 20261213);
}
#endif
