#pragma once
// Helpers of the app model tests: documents read from component text and
// written as terminal text.

#include <string>
#include <vector>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/DelphiRtl.h"

namespace apptest {

using Lines = std::vector<std::string>;

// Reads component text (lines joined with CR LF) into doc, quietly.
inline void ReadText(appfile::TQuillonFile& doc, const std::string& text) {
  appfile::RegisterQuillonClasses();
  ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
}

inline Lines TerminalText(appfile::TQuillonFile& doc, bool debug = false) {
  Lines sl;
  doc.SaveToStrings(sl, ".qlxxxx", debug);
  return sl;
}

// The lines of section name ("name begin" .. "name end").
inline Lines SectionOf(const Lines& sl, const std::string& name) {
  Lines out;
  bool in = false;
  for (const std::string& l : sl) {
    if (l == name + " end") break;
    if (in) out.push_back(l);
    if (l == name + " begin") in = true;
  }
  return out;
}

}  // namespace apptest
