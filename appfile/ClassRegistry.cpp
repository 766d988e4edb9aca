// The model's class list and its registration.
#include "appfile/ClassRegistry.h"

#include <algorithm>
#include <mutex>

#include "appfile/QuillonAction.h"
#include "appfile/triggers/Trigger.h"

namespace appfile {

namespace {

// One registration as recorded: the functions are kept but not called, so no class description is
// asked for while static initializers still run.
struct TPending {
  int Order;
  const rtl::TClassInfo& (*Class)();
  const TTerminalLine& (*Line)();
};

// Filled before main by the class files; read afterwards.
std::vector<TPending>& Pending() {
  // A function-local static is built on first use, so the first class file to register finds a
  // ready list, whatever order the translation units initialize in.
  static std::vector<TPending> list;
  return list;
}

// The entries, built once (class descriptions are built lazily).
const std::vector<TQuillonClassEntry>& Entries() {
  static const std::vector<TQuillonClassEntry> entries = [] {
    // The pending list is copied once; a class added after the first call to Entries never
    // appears.
    std::vector<TPending> pending = Pending();
    // stable_sort keeps classes with equal Order in the order they registered; two classes at 10
    // stay as their initializers ran.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const TPending& a, const TPending& b) { return a.Order < b.Order; });
    std::vector<TQuillonClassEntry> out;
    for (const TPending& p : pending) {
      TQuillonClassEntry e;
      e.Order = p.Order;
      e.Class = &p.Class();
      e.Line = p.Line ? &p.Line() : nullptr;
      e.IsAction = e.Class->InheritsFrom(TQuillonAction::StaticClassInfo());
      e.IsTrigger = e.Class->InheritsFrom(TQuillonTrigger::StaticClassInfo());
      out.push_back(e);
    }
    return out;
  }();
  return entries;
}

// The entry of the given kind whose word, without trailing blanks, begins
// field; the longest word wins.
const TQuillonClassEntry* FindByWord(const std::string& field, bool actions) {
  const TQuillonClassEntry* best = nullptr;
  size_t bestLength = 0;
  for (const TQuillonClassEntry& e : Entries()) {
    if ((actions ? !e.IsAction : !e.IsTrigger) || !e.Line) continue;
    std::string word = e.Line->Word();
    while (!word.empty() && word.back() == ' ') word.pop_back();
    // A field shorter than the word compares unequal and is skipped; words "GO" and "GOTO" both
    // begin "GOTO X", the strict > keeps "GOTO", and a tie keeps the earlier entry.
    if (word.empty() || field.compare(0, word.size(), word) != 0) continue;
    if (!best || word.size() > bestLength) {
      best = &e;
      bestLength = word.size();
    }
  }
  return best;
}

}  // namespace

namespace detail {
bool AddQuillonClass(int Order, const rtl::TClassInfo& (*Class)(), const TTerminalLine& (*Line)()) {
  Pending().push_back(TPending{Order, Class, Line});
  return true;
}
}  // namespace detail

void RegisterQuillonClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const TQuillonClassEntry& e : Entries()) rtl::RegisterClass(*e.Class);
  });
}

std::vector<TQuillonClassEntry> QuillonClasses() { return Entries(); }

const TQuillonClassEntry* FindActionClassByBaseName(const std::string& idField) {
  return FindByWord(idField, true);
}

const TQuillonClassEntry* FindTriggerClassByTypeWord(const std::string& typeField) {
  return FindByWord(typeField, false);
}

}  // namespace appfile
