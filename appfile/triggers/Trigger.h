#pragma once
// The abstract base of the app's triggers (event sources kept apart from the
// sequence of actions): name, the shared line frame, and how a trigger
// joins and leaves the document's triggers container.
//
// Ownership: a trigger listed in a TTriggersContainer is owned by it and
// unlists itself when freed; one in no container is owned by its creator.

#include <string>

#include "appfile/TerminalCodec.h"
#include "appfile/TerminalLine.h"
#include "platform/component/Component.h"

namespace appfile {

class TTriggersContainer;
class TQuillonFile;

class TQuillonTrigger : public rtl::TComponent {
  STENDAR_CLASS(TQuillonTrigger, rtl::TComponent)

 public:
  explicit TQuillonTrigger(rtl::TComponent* AOwner) : TComponent(AOwner) {}
  ~TQuillonTrigger() override;

  const std::string& TriggerName() const { return FTriggerName; }
  void SetTriggerName(const std::string& v) { FTriggerName = v; }

  TTriggersContainer* TriggersContainer() const { return FTriggersContainer; }
  // The document the trigger belongs to; nullptr when none.
  TQuillonFile* Document() const;

  // The line of the "triggers" section: TriggerName, the type word, "Input
  // data", "Output data", then the class's items, each followed by "|".
  virtual std::string Write() const;
  virtual bool References(const std::string& name) const;  // False
  // Sets the properties from the line's items: the line's read steps.
  virtual void Init(const TStrings& properties);
  virtual void ActionRenamed(const std::string& /*oldName*/, const std::string& /*newName*/) {}
  virtual void RenameTable(const std::string& /*oldName*/, const std::string& /*newName*/) {}

  // The class's declared line (QUILLON_LINE); its word is the type word.
  virtual const TTerminalLine& Line() const = 0;
  const std::string& TypeWord() const { return Line().Word(); }

  // A trigger read inside a triggers container joins its list.
  void SetParentComponent(rtl::TComponent* Parent) override;

 private:
  friend class TTriggersContainer;
  TTriggersContainer* FTriggersContainer = nullptr;
  std::string FTriggerName;
};

}  // namespace appfile
