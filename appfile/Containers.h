#pragma once
// The document's ordered lists of actions and triggers, the copy containers
// that carry actions or database descriptions on their own in component
// text, and the document's expression environment.
//
// Ownership: a container owns the items listed in it and frees them, last
// first, when it is freed; an item freed by anyone else unlists itself
// first. A listed item is owned as a component by the container's document
// (those read from the document's component text) or by nothing: an item
// joining a container leaves any other component owner, so that owner never
// frees it, and a component name already taken in the document is dropped
// rather than refused. A container belongs to its document and to the
// document's thread.

#include <memory>
#include <string>
#include <vector>

#include "appfile/Collections.h"
#include "lib/dsExpr.h"
#include "platform/component/Component.h"

namespace appfile {

class TQuillonAction;
class TQuillonTrigger;
class TQuillonFile;

// The ordered list shared by both containers. T is the item class; the
// container (Self) links and unlinks an item through Self::Link.
template <class T, class Self>
class TItemList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::vector<T*>& Items() const { return FItems; }
  // Position of item in the list, -1 when absent.
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == item) return static_cast<int>(i);
    return -1;
  }
  // Moves the item at From to position To (both 0-based, in range).
  void Move(int From, int To) {
    T* item = At(From);
    At(To);
    FItems.erase(FItems.begin() + From);
    FItems.insert(FItems.begin() + To, item);
  }

 protected:
  // "List index out of bounds (%d)" outside the list.
  T* At(int Index) const {
    if (Index < 0 || Index >= Count())
      throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FItems[static_cast<size_t>(Index)];
  }
  // Lists item at Index (the end for -1 or past it) and takes it over from
  // its list and from a component owner other than the container's own;
  // link is the item's back-pointer. The only step that can fail comes
  // first, so a failed add leaves the item where it was.
  void TakeItem(int Index, T* item, Self*& link) {
    auto* self = static_cast<Self*>(this);
    if (link == self) {
      Move(IndexOf(item), Index < 0 || Index >= Count() ? Count() - 1 : Index);
      return;
    }
    if (Index < 0 || Index > Count()) Index = Count();
    FItems.insert(FItems.begin() + Index, item);
    if (link) link->Unlist(item);
    if (rtl::TComponent* owner = item->Owner(); owner && owner != self->Owner())
      owner->RemoveComponent(item);
    // Two items of one name would make the document's component text drop
    // the second when read back: the newcomer goes without a name.
    if (NameTaken(*self, item)) item->SetName("");
    link = self;
  }
  // Unlists item and hands its ownership to the caller (nullptr when it is
  // not listed here).
  std::unique_ptr<T> GiveItem(T* item, Self*& link) {
    if (link != static_cast<Self*>(this)) return nullptr;
    Unlist(item);
    link = nullptr;
    if (rtl::TComponent* owner = item->Owner()) owner->RemoveComponent(item);
    return std::unique_ptr<T>(item);
  }
  void Unlist(const T* item) {
    for (size_t i = FItems.size(); i-- > 0;)
      if (FItems[i] == item) {
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  // True when another item listed here, or another component of the
  // container's owner, has item's component name.
  bool NameTaken(const rtl::TComponent& self, const T* item) const {
    const std::string& name = item->Name();
    if (name.empty()) return false;
    if (const rtl::TComponent* home = self.Owner())
      if (const rtl::TComponent* c = home->FindComponent(name); c && c != item) return true;
    for (const T* other : FItems)
      if (other != item && rtl::TNameEqual{}(other->Name(), name)) return true;
    return false;
  }
  // Frees the listed items, last first (each unlists itself).
  void FreeItems() {
    while (!FItems.empty()) {
      T* last = FItems.back();
      delete last;
      if (!FItems.empty() && FItems.back() == last) FItems.pop_back();
    }
  }

 private:
  std::vector<T*> FItems;
};

class TActionsContainer : public rtl::TComponent,
                          public TItemList<TQuillonAction, TActionsContainer> {
  STENDAR_CLASS(TActionsContainer, rtl::TComponent)

 public:
  explicit TActionsContainer(rtl::TComponent* AOwner) : TComponent(AOwner) {}
  ~TActionsContainer() override;

  // The action at the 0-based Index; EListError outside the list.
  TQuillonAction* GetAction(int Index) const { return At(Index); }
  TQuillonAction* operator[](int Index) const { return At(Index); }
  // Lists the action at Index (at the end when Index is -1 or past the end)
  // and takes ownership of it; an action listed elsewhere leaves that list,
  // one owned by another component leaves its owner. Never fails on a name.
  void Insert(int Index, TQuillonAction* Action);
  void Add(TQuillonAction* Action) { Insert(-1, Action); }
  // Takes the action out of the list and hands its ownership to the caller.
  std::unique_ptr<TQuillonAction> Extract(TQuillonAction* Action);

  void GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                   rtl::TComponent* Root) const override;
  // Read as a document's child: takes the place of the document's actions
  // container, which is freed. Under anything else: "Invalid class typecast".
  void SetParentComponent(rtl::TComponent* Parent) override;

 private:
  friend class TQuillonAction;
};

class TTriggersContainer : public rtl::TComponent,
                           public TItemList<TQuillonTrigger, TTriggersContainer> {
  STENDAR_CLASS(TTriggersContainer, rtl::TComponent)

 public:
  explicit TTriggersContainer(rtl::TComponent* AOwner) : TComponent(AOwner) {}
  ~TTriggersContainer() override;

  TQuillonTrigger* GetTrigger(int Index) const { return At(Index); }
  TQuillonTrigger* operator[](int Index) const { return At(Index); }
  void Insert(int Index, TQuillonTrigger* Trigger);
  void Add(TQuillonTrigger* Trigger) { Insert(-1, Trigger); }
  std::unique_ptr<TQuillonTrigger> Extract(TQuillonTrigger* Trigger);

  void GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                   rtl::TComponent* Root) const override;
  void SetParentComponent(rtl::TComponent* Parent) override;

 private:
  friend class TQuillonTrigger;
};

// Carries the components it owns (actions, triggers) in component text.
class TQuillonCopy : public rtl::TComponent {
  STENDAR_CLASS(TQuillonCopy, rtl::TComponent)

 public:
  using TComponent::TComponent;
  // Every owned component, in the order it became owned.
  void GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                   rtl::TComponent* Root) const override;
};

// Carries server database descriptions in component text.
class TQuillonDbCopy : public rtl::TComponent {
  STENDAR_CLASS(TQuillonDbCopy, rtl::TComponent)

 public:
  using TComponent::TComponent;
  TServerDatabases& Databases() { return FDatabases; }
  void SetDatabases(const TServerDatabases& Value) { FDatabases.Assign(&Value); }

 private:
  TServerDatabases FDatabases;
};

// Carries from-terminal database descriptions in component text.
class TQuillonLocalDbCopy : public rtl::TComponent {
  STENDAR_CLASS(TQuillonLocalDbCopy, rtl::TComponent)

 public:
  using TComponent::TComponent;
  TFromTerminalDatabases& Databases() { return FDatabases; }
  void SetDatabases(const TFromTerminalDatabases& Value) { FDatabases.Assign(&Value); }

 private:
  TFromTerminalDatabases FDatabases;
};

// The document's expression environment: data fields are unknown to it, so
// an expression that needs one raises "Can't find DataField <name>.".
class TQuillonExprEnvironment : public TdsExprEnvironment {
 public:
  void CalcDataField(const std::string& FieldName, Variant& Result) override;
};

// "Invalid class typecast".
class EInvalidCast : public rtl::Exception {
 public:
  EInvalidCast() : rtl::Exception("Invalid class typecast") {}
};

}  // namespace appfile
