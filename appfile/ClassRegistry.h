#pragma once
// The classes the component text reader creates by name below a document:
// the copy containers, the containers, the actions and the triggers. Each
// class registers itself from its own file, at program start:
//
//   QUILLON_REGISTER_CLASS(TActionHold, 10)   // its place in the order
//
// and RegisterQuillonClasses() hands them, in that order, to the component
// model's registry. The appfile library is linked whole, so a class file
// needs no reference from elsewhere to take part.

#include <string>
#include <vector>

#include "platform/component/ComponentClass.h"

namespace appfile {

class TTerminalLine;

struct TQuillonClassEntry {
  int Order = 0;  // place in the registration order
  const rtl::TClassInfo* Class = nullptr;
  const TTerminalLine* Line = nullptr;  // actions and triggers: their line
  bool IsAction = false;                // derives from TQuillonAction
  bool IsTrigger = false;               // derives from TQuillonTrigger
};

// Registers every class of the model with the component model's registry,
// once per process; safe to call again and from several threads.
void RegisterQuillonClasses();

// The model's classes in registration order (registered or not yet).
std::vector<TQuillonClassEntry> QuillonClasses();
// The action class whose base word (BaseName without its trailing blank)
// begins the id field, and the trigger class whose type word begins the
// type field; nullptr when none. The longest matching word wins.
const TQuillonClassEntry* FindActionClassByBaseName(const std::string& idField);
const TQuillonClassEntry* FindTriggerClassByTypeWord(const std::string& typeField);

namespace detail {
// Called by QUILLON_REGISTER_CLASS before main; returns True.
bool AddQuillonClass(int Order, const rtl::TClassInfo& (*Class)(), const TTerminalLine& (*Line)());
template <class C>
bool AddQuillonClass(int Order) {
  if constexpr (requires { C::StaticLine(); })
    return AddQuillonClass(Order, &C::StaticClassInfo, &C::StaticLine);
  else
    return AddQuillonClass(Order, &C::StaticClassInfo, nullptr);
}
}  // namespace detail

}  // namespace appfile

#define QUILLON_REGISTER_CLASS(Class, Order)            \
  namespace {                                           \
  [[maybe_unused]] const bool Class##Registered =       \
      ::appfile::detail::AddQuillonClass<Class>(Order); \
  }
