// Persistent objects, components and collections.
#include "platform/component/Component.h"

#include <algorithm>

namespace rtl {

// --- TPersistent ----------------------------------------------------------

const TClassInfo& TPersistent::StaticClassInfo() {
  // Built once, on first call; with C and Base both TPersistent, TClassDecl gives it no parent, so
  // it is the root of every InheritsFrom chain.
  static const TClassInfo info(TClassDecl<TPersistent, TPersistent>("TPersistent"));
  return info;
}

// The base accepts no source at all, so a class that can copy must override this.
void TPersistent::Assign(const TPersistent* Source) { AssignError(Source); }

void TPersistent::AssignError(const TPersistent* Source) const {
  std::string from = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

// --- TComponent -----------------------------------------------------------

STENDAR_DEFINE_CLASS(TComponent, TPersistent) {
  return std::move(decl)
      .String("Name", {&TComponent::Name, &TComponent::SetName})
      .NotStored()
      .Integer("Tag", {&TComponent::Tag, &TComponent::SetTag}, 0);
}

// The new component joins with an empty name, so the owner's name check cannot reject it here.
TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

// Owned components go last first; each is popped and loses its owner before delete, so its
// destructor skips RemoveComponent on this owner. FAlive is released after this body, expiring
// every AliveToken.
TComponent::~TComponent() {
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    if (!last->FName.empty()) FNames.erase(last->FName);
    last->FOwner = nullptr;
    delete last;
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

// Any byte from 0x80 up counts as a letter, so each byte of a UTF-8 character passes; "_a1" is
// valid, "1a" and "a-b" are not.
bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
  };
  if (!letter(s[0])) return false;
  for (unsigned char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Checks run before any change, so a throw keeps the old name. A change of case only, "Foo" to
// "foo", finds this component itself, passes, and re-keys the owner's map.
void TComponent::SetName(const std::string& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (FOwner && !NewName.empty()) {
    TComponent* other = FOwner->FindComponent(NewName);
    if (other && other != this)
      throw EComponentError("A component named " + NewName + " already exists");
  }
  if (FOwner && !FName.empty()) FOwner->FNames.erase(FName);
  FName = NewName;
  if (FOwner && !FName.empty()) FOwner->FNames[FName] = this;
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return FComponents[Index];
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  auto it = FNames.find(AName);
  return it == FNames.end() ? nullptr : it->second;
}

// The name is checked before the component leaves its old owner, so a clash leaves it where it
// was.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName))
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  if (!AComponent->FName.empty()) FNames[AComponent->FName] = AComponent;
}

// A component this one does not own is left as it is; std::next(it).base() is the forward iterator
// to the found element.
void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(FComponents.rbegin(), FComponents.rend(), AComponent);
  if (it == FComponents.rend()) return;
  FComponents.erase(std::next(it).base());
  if (!AComponent->FName.empty()) FNames.erase(AComponent->FName);
  AComponent->FOwner = nullptr;
}

void TComponent::GetChildren(const std::function<void(TComponent*)>&, TComponent*) const {}
void TComponent::SetParentComponent(TComponent*) {}
void TComponent::SetChildOrder(TComponent*, int) {}

// Made lazily, on the first request; mutable so a const component can hand out a token.
std::weak_ptr<void> TComponent::AliveToken() const {
  if (!FAlive) FAlive = std::make_shared<char>(0);
  return FAlive;
}

// --- collections ------------------------------------------------------------

STENDAR_DEFINE_CLASS(TCollectionItem, TPersistent) { return std::move(decl); }

TCollectionItem::TCollectionItem(TCollection* Collection) {
  if (Collection) Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

// Linear search of the collection's list; -1 when the item belongs to none.
int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& v = FCollection->FItems;
  return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

std::weak_ptr<void> TCollectionItem::AliveToken() const {
  if (!FAlive) FAlive = std::make_shared<char>(0);
  return FAlive;
}

STENDAR_DEFINE_CLASS(TCollection, TPersistent) { return std::move(decl); }

TCollection::TCollection(const TClassInfo& ItemClass) : FItemClass(&ItemClass) {}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError("Argument out of range");
  return FItems[Index];
}

// The factory constructs the item with this collection, whose constructor appends it; a class
// without an item factory yields nullptr and an Exception.
TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemClass->CreateItem(this);
  if (!item) throw Exception("Class " + FItemClass->Name() + " cannot be created");
  return item;
}

void TCollection::Delete(int Index) { delete GetItem(Index); }

// Each delete runs the item's destructor, which removes it from FItems, so the vector shrinks
// until empty; the removal searches from the back and finds it at once.
void TCollection::Clear() {
  while (!FItems.empty()) delete FItems.back();
}

// AssignError never returns for a non-collection. Self-assignment returns before Clear would empty
// the source. Each copy relies on the item class overriding Assign.
void TCollection::Assign(const TPersistent* Source) {
  auto* src = dynamic_cast<const TCollection*>(Source);
  if (!src) AssignError(Source);
  if (src == this) return;
  Clear();
  for (TCollectionItem* item : src->FItems) Add()->Assign(item);
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  auto it = std::find(FItems.rbegin(), FItems.rend(), Item);
  if (it != FItems.rend()) FItems.erase(std::next(it).base());
  Item->FCollection = nullptr;
}

}  // namespace rtl
