// The actions and triggers containers, the copy containers and the
// document's expression environment.
#include "appfile/Containers.h"

#include "appfile/ClassRegistry.h"
#include "appfile/QuillonAction.h"
#include "appfile/QuillonFile.h"
#include "appfile/triggers/Trigger.h"

namespace appfile {

// --- actions container ------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionsContainer, rtl::TComponent) { return std::move(decl); }

// The document is told first, while its pointer is still valid; then the listed actions are freed
// last first, and each action's destructor unlists itself through its back-pointer.
TActionsContainer::~TActionsContainer() {
  if (auto* doc = dynamic_cast<TQuillonFile*>(Owner())) doc->ContainerGone(this);
  FreeItems();
}

// The action's back-pointer is passed by reference so that TakeItem can read the action's current
// container and then point it at this one.
void TActionsContainer::Insert(int Index, TQuillonAction* Action) {
  TakeItem(Index, Action, Action->FActionsContainer);
}

// GiveItem returns nullptr when the action's back-pointer is not this container, so extracting an
// unlisted action changes nothing.
std::unique_ptr<TQuillonAction> TActionsContainer::Extract(TQuillonAction* Action) {
  return GiveItem(Action, Action->FActionsContainer);
}

// The children are the listed actions in list order, so component text holds them in container
// order; Root is not used.
void TActionsContainer::GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                                    rtl::TComponent*) const {
  for (TQuillonAction* a : Items()) Proc(a);
}

// The cast is checked before the document is touched, so a wrong parent leaves the document's
// containers as they were.
void TActionsContainer::SetParentComponent(rtl::TComponent* Parent) {
  auto* doc = dynamic_cast<TQuillonFile*>(Parent);
  if (!doc) throw EInvalidCast();
  doc->SetActionsContainer(this);
}

// --- triggers container -----------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggersContainer, rtl::TComponent) { return std::move(decl); }

// Same order as the actions container: the document is told first, then the triggers are freed
// last first.
TTriggersContainer::~TTriggersContainer() {
  if (auto* doc = dynamic_cast<TQuillonFile*>(Owner())) doc->ContainerGone(this);
  FreeItems();
}

// The trigger's back-pointer lets TakeItem find and leave the trigger's previous container.
void TTriggersContainer::Insert(int Index, TQuillonTrigger* Trigger) {
  TakeItem(Index, Trigger, Trigger->FTriggersContainer);
}

// Returns nullptr when the trigger is not listed here.
std::unique_ptr<TQuillonTrigger> TTriggersContainer::Extract(TQuillonTrigger* Trigger) {
  return GiveItem(Trigger, Trigger->FTriggersContainer);
}

// The children are the listed triggers in list order.
void TTriggersContainer::GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                                     rtl::TComponent*) const {
  for (TQuillonTrigger* t : Items()) Proc(t);
}

// A non-document parent throws before any change.
void TTriggersContainer::SetParentComponent(rtl::TComponent* Parent) {
  auto* doc = dynamic_cast<TQuillonFile*>(Parent);
  if (!doc) throw EInvalidCast();
  doc->SetTriggersContainer(this);
}

// --- copy containers ----------------------------------------------------------------

STENDAR_DEFINE_CLASS(TQuillonCopy, rtl::TComponent) { return std::move(decl); }

// Walks owned components by index, which is their order of becoming owned.
void TQuillonCopy::GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                               rtl::TComponent*) const {
  for (int i = 0; i < ComponentCount(); ++i) Proc(Components(i));
}

// The server databases are streamed as the collection "Databases", bound straight to the member.
STENDAR_DEFINE_CLASS(TQuillonDbCopy, rtl::TComponent) {
  return std::move(decl).Collection("Databases", &TQuillonDbCopy::FDatabases);
}

// Same collection name as the server copy, but bound to the from-terminal databases.
STENDAR_DEFINE_CLASS(TQuillonLocalDbCopy, rtl::TComponent) {
  return std::move(decl).Collection("Databases", &TQuillonLocalDbCopy::FDatabases);
}

// Each class is registered with its own number, from 1 to 5, for the reader to match.
QUILLON_REGISTER_CLASS(TQuillonCopy, 1)
QUILLON_REGISTER_CLASS(TQuillonDbCopy, 2)
QUILLON_REGISTER_CLASS(TQuillonLocalDbCopy, 3)
QUILLON_REGISTER_CLASS(TActionsContainer, 4)
QUILLON_REGISTER_CLASS(TTriggersContainer, 5)

// --- expression environment -------------------------------------------------------

void TQuillonExprEnvironment::CalcDataField(const std::string& FieldName, Variant& Result) {
  // No lookup is added: every data field goes to the base environment.
  TdsExprEnvironment::CalcDataField(FieldName, Result);
}

}  // namespace appfile
