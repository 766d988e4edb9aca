// Class descriptions and the registry of classes by name.
#include "platform/component/ComponentClass.h"

#include <mutex>
#include <shared_mutex>

#include "platform/rtl/Rtl.h"

namespace rtl {

// The parent's ordered list and name map are copied first, so base properties lead. A property
// redeclared under a base name, in any case ("tag" over "Tag"), keeps the base's place and points
// at this class's description; others are appended. The pointers refer into each class's FOwn.
TClassInfo::TClassInfo(TClassSpec&& spec)
    : FName(std::move(spec.Name)),
      FParent(spec.Parent),
      FOwn(std::move(spec.Props)),
      FIsComponent(spec.IsComponent),
      FCreateComponent(spec.CreateComponent),
      FCreateItem(spec.CreateItem) {
  if (FParent) {
    FAll = FParent->FAll;
    FByName = FParent->FByName;
  }
  for (const TPropInfo& p : FOwn) {
    auto it = FByName.find(std::string_view(p.Name));
    if (it != FByName.end()) {
      // A redeclared property keeps its place and takes the new description.
      for (auto& q : FAll)
        if (q == it->second) q = &p;
      it->second = &p;
    } else {
      FAll.push_back(&p);
      FByName.emplace(p.Name, &p);
    }
  }
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  auto it = FByName.find(name);
  return it == FByName.end() ? nullptr : it->second;
}

// Walks the parent chain starting at this class, so a class inherits from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

namespace {

// Readers share the lock; registering and unregistering take it alone.
struct Registry {
  std::shared_mutex lock;
  TNameMap<const TClassInfo*> byName;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

// Registering the same object again is a no-op; another class under the same name, in any case,
// throws and leaves the existing entry.
void RegisterClass(const TClassInfo& cls) {
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  auto [it, added] = r.byName.emplace(cls.Name(), &cls);
  if (!added && it->second != &cls) throw Exception("Class " + cls.Name() + " already registered");
}

// Drops the entry only when it is this very object, so another class of that name stays
// registered.
void UnRegisterClass(const TClassInfo& cls) {
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  auto it = r.byName.find(std::string_view(cls.Name()));
  if (it != r.byName.end() && it->second == &cls) r.byName.erase(it);
}

const TClassInfo* FindClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::shared_lock guard(r.lock);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

TNameTable MakeNames(std::initializer_list<const char*> names) {
  auto v = std::make_shared<std::vector<std::string>>();
  for (const char* n : names) v->emplace_back(n);
  return v;
}

}  // namespace rtl
