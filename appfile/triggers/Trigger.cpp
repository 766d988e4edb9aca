// The trigger base class.
#include "appfile/triggers/Trigger.h"

#include "appfile/Containers.h"
#include "appfile/QuillonFile.h"

namespace appfile {

STENDAR_DEFINE_CLASS(TQuillonTrigger, rtl::TComponent) {
  return std::move(decl).String("TriggerName",
                                {&TQuillonTrigger::TriggerName, &TQuillonTrigger::SetTriggerName});
}

TQuillonTrigger::~TQuillonTrigger() {
  // Leaving the container's list on destruction stops the container from holding a pointer to a
  // freed trigger.
  if (FTriggersContainer) FTriggersContainer->Unlist(this);
}

TQuillonFile* TQuillonTrigger::Document() const {
  // The search starts at the container when the trigger is listed in one, otherwise at its owner.
  // It then climbs owners until it reaches a TQuillonFile, giving nullptr if the chain ends first.
  for (const rtl::TComponent* c = FTriggersContainer ? FTriggersContainer : Owner(); c;
       c = c->Owner())
    if (auto* doc = dynamic_cast<const TQuillonFile*>(c)) return const_cast<TQuillonFile*>(doc);
  return nullptr;
}

std::string TQuillonTrigger::Write() const {
  const TTerminalLine& line = Line();
  std::string out;
  // This only reserves capacity: 48 bytes for the frame plus 8 per field.
  out.reserve(48 + line.Fields().size() * 8);
  AppendOneLine(out, FTriggerName);
  out += '|';
  out += line.Word();
  out += "|Input data|Output data";
  line.AppendFields(out, *this);
  // No extra bar is added when the line itself declares a trailing bar.
  if (!line.TrailingBar()) out += '|';  // every trigger line ends with "|"
  return out;
}

bool TQuillonTrigger::References(const std::string&) const { return false; }

// Reading is done entirely by the declared line, including steps such as the timer's ReadTime.
void TQuillonTrigger::Init(const TStrings& properties) { Line().Read(*this, properties); }

void TQuillonTrigger::SetParentComponent(rtl::TComponent* Parent) {
  // A parent of any other type leaves the trigger out of every list.
  if (auto* container = dynamic_cast<TTriggersContainer*>(Parent)) container->Add(this);
}

}  // namespace appfile
