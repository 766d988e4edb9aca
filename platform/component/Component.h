#pragma once
// The component model: persistent objects, components with an owner, a name
// and owned components, and collections of items. Ownership follows the
// original platform: an owner frees what it owns (last first), and a
// component or item that is freed leaves its owner or collection first.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/component/ComponentClass.h"
#include "platform/rtl/Rtl.h"

namespace rtl {

// "A component named %s already exists", "''%s'' is not a valid component name".
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// "Argument out of range", "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Base of everything with published properties.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
  const std::string& ClassName() const { return ClassInfo().Name(); }
  bool InheritsFrom(const TClassInfo& cls) const { return ClassInfo().InheritsFrom(cls); }

  // Copies Source into this object. The base raises EConvertError
  // "Cannot assign a <source class> to a <this class>" ("nil" for none).
  virtual void Assign(const TPersistent* Source);

 protected:
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// A component: owner, name, owned components, tag, loading state.
class TComponent : public TPersistent {
  STENDAR_CLASS(TComponent, TPersistent)

 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError for an invalid identifier or a name the owner
  // already holds (compared without regard to case).
  virtual void SetName(const std::string& NewName);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;  // EListError when out of range
  // The owned component of that name, without regard to case; nullptr if none.
  TComponent* FindComponent(std::string_view AName) const;
  // Takes ownership; EComponentError when its name is taken here.
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);  // gives it up, does not free

  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t v) { FTag = v; }

  // Streaming notifications. GetChildren reports the components written
  // nested in this one (none by default); SetParentComponent is called by the
  // reader, before the name is set, with the component whose block holds
  // this one's; Loaded runs once the whole text has been read.
  virtual void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) const;
  virtual void SetParentComponent(TComponent* Parent);
  virtual void SetChildOrder(TComponent* Child, int Order);
  virtual void Loaded() {}

  bool IsLoading() const { return FLoading; }
  void SetLoading(bool v) { FLoading = v; }
  // A sub-component is written as part of the object that refers to it.
  bool IsSubComponent() const { return FSubComponent; }
  void SetSubComponent(bool v) { FSubComponent = v; }

  // Expires when this component is freed; lets a caller notice frees that
  // happen while it walks components.
  std::weak_ptr<void> AliveToken() const;

 private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  TNameMap<TComponent*> FNames;  // owned components by name
  intptr_t FTag = 0;
  bool FLoading = false;
  bool FSubComponent = false;
  mutable std::shared_ptr<char> FAlive;
};

// True when s is a valid component name (letter or "_", then letters,
// digits or "_"; non-ASCII letters allowed).
bool IsValidIdent(std::string_view s);

class TCollection;

// One item of a collection: joins it when created, leaves it when freed.
class TCollectionItem : public TPersistent {
  STENDAR_CLASS(TCollectionItem, TPersistent)

 public:
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  int Index() const;

  // Expires when this item is freed (see TComponent::AliveToken).
  std::weak_ptr<void> AliveToken() const;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  mutable std::shared_ptr<char> FAlive;
};

// An ordered, owning list of items of one item class.
class TCollection : public TPersistent {
  STENDAR_CLASS(TCollection, TPersistent)

 public:
  explicit TCollection(const TClassInfo& ItemClass);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  const TClassInfo& ItemClass() const { return *FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* GetItem(int Index) const;  // EListError "Argument out of range"
  TCollectionItem* Add();                     // a new item of the item class, appended
  void Delete(int Index);
  void Clear();
  // Clears, then adds one item per source item and assigns it.
  void Assign(const TPersistent* Source) override;

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  const TClassInfo* FItemClass;
  std::vector<TCollectionItem*> FItems;
};

}  // namespace rtl
