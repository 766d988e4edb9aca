#pragma once
// Helpers of the app model tests: documents read from component text and
// written as terminal text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/rtl/Rtl.h"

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

// Each action line of an Action section (after its empty and count lines),
// read into a new action of the class its id names and listed in doc,
// writes the same line again.
inline void ExpectEveryActionLineReadsBack(appfile::TQuillonFile& doc, const Lines& section) {
  appfile::RegisterQuillonClasses();
  for (size_t i = 2; i < section.size(); ++i) {
    const appfile::TStrings items = appfile::SplitItemLine(section[i]);
    const appfile::TQuillonClassEntry* entry = appfile::FindActionClassByBaseName(items[1]);
    ASSERT_NE(entry, nullptr) << items[1];
    auto* action =
        dynamic_cast<appfile::TQuillonAction*>(entry->Class->CreateComponent(nullptr));
    ASSERT_NE(action, nullptr) << entry->Class->Name();
    action->SetActionName(items[0]);
    action->SetActionId(items[1]);
    doc.AddAction(action);
    action->Init(items);
    EXPECT_EQ(action->Write(), section[i]) << entry->Class->Name();
  }
}

}  // namespace apptest
