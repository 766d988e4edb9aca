#pragma once
// Class descriptions of the component model: per class one table of
// published properties (base class first), a factory, and a registry that
// finds a component class by its name without regard to case.
//
// A class declares its table once, one line per property:
//
//   class TBox : public rtl::TComponent {
//     STENDAR_CLASS(TBox, rtl::TComponent)
//    public:
//     using TComponent::TComponent;
//    private:
//     int32_t FWidth = 0;  bool FVisible = true;  std::string FCaption;
//     TAlign FAlign = alNone;  rtl::TColor FColor = rtl::clBtnFace;
//     void SetWidth(int32_t v);
//   };
//
//   STENDAR_DEFINE_CLASS(TBox, rtl::TComponent) {
//     return std::move(decl)
//         .Integer("Width", {&TBox::FWidth, &TBox::SetWidth})  // no default: always written
//         .Boolean("Visible", &TBox::FVisible, true)            // default True
//         .String("Caption", &TBox::FCaption)                    // left out when empty
//         .Enumeration("Align", &TBox::FAlign, AlignNames(), alNone)
//         .Colour("Color", &TBox::FColor, rtl::clBtnFace)
//         .String("Hint", &TBox::FHint).Stored(&TBox::HasHint);
//   }
//
// An accessor is a field pointer or {getter, setter}; a getter may also be
// a field pointer, and a setter nullptr (read-only). Setters run when text
// is read, so their side effects happen. Object properties (.TextList,
// .Collection, .SubObject) take the owned object (a member, or a pointer or
// unique_ptr to it); the reader fills that object in place. .Component
// takes a getter and a setter of a component pointer. Modifiers apply to the
// property declared last: .Stored(pred), .NotStored(), .Range(min, max),
// .ReadOnly(). Register creatable classes with
// rtl::RegisterClass(TBox::StaticClassInfo()).

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rtl {

class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;

// The kinds of published property the component text knows.
enum class TPropKind {
  Integer,      // 32-bit (or narrower) integer with a range
  Int64,        // 64-bit integer, left out when 0
  Boolean,      // True / False
  Char,         // one UTF-16 unit, written as a one-character text
  Enumeration,  // identifier from the property's name table
  Set,          // [a, b] over the property's name table (bit i = name i)
  Float,        // written with 18 decimals, left out when 0
  String,       // UTF-8 inside, left out when empty
  TextList,     // Name.Strings = ( ... ), written when it has lines
  Colour,       // colour name or number
  Component,    // reference to another component by name
  Collection,   // < item ... end >
  SubObject,    // persistent sub-object, written under dotted names
  Binary,       // { hex }, left out when empty
};

using TNameTable = std::shared_ptr<const std::vector<std::string>>;

// Hash and equality of names without regard to (ASCII) case, usable with
// string_view keys without building a string.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    size_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ (c >= 'a' && c <= 'z' ? c - 32 : c)) * 1099511628211ull;
    return h;
  }
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = a[i], y = b[i];
      if (x != y && (x | 0x20) != (y | 0x20)) return false;
      if (x != y && !((x | 0x20) >= 'a' && (x | 0x20) <= 'z')) return false;
    }
    return true;
  }
};
template <class V>
using TNameMap = std::unordered_map<std::string, V, TNameHash, TNameEqual>;

// One published property. Accessors are type-erased over TPersistent; only
// those of the property's kind are set.
struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;
  std::optional<int64_t> Default;  // ordinal kinds; none: always written
  int64_t Min = 0, Max = 0;        // ordinal range accepted by the reader
  TNameTable Names;                // enumeration identifiers, set elements
  bool HasSetter = true;
  bool StoredConst = true;                           // false: never stored
  std::function<bool(const TPersistent&)> StoredIf;  // empty: stored

  std::function<int64_t(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, int64_t)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<std::string(const TPersistent&)> GetStr;  // String, Binary
  std::function<void(TPersistent&, const std::string&)> SetStr;
  std::function<std::vector<std::string>*(TPersistent&)>
      GetList;                                             // TextList (the object's own list)
  std::function<TPersistent*(TPersistent&)> GetObj;        // Collection, SubObject, Component
  std::function<void(TPersistent&, TComponent*)> SetComp;  // Component

  bool IsStored(const TPersistent& obj) const {
    return StoredConst && (!StoredIf || StoredIf(obj));
  }
};

struct TClassSpec;

// Everything the streaming needs about one class.
class TClassInfo {
 public:
  explicit TClassInfo(TClassSpec&& spec);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  // All published properties, base class first, in declaration order.
  const std::vector<const TPropInfo*>& Properties() const { return FAll; }
  // Finds a property by name without regard to case; nullptr when absent.
  const TPropInfo* FindProperty(std::string_view name) const;
  bool InheritsFrom(const TClassInfo& other) const;
  bool IsComponentClass() const { return FIsComponent; }
  // nullptr when the class cannot be created (abstract, or not a component).
  TComponent* CreateComponent(TComponent* owner) const {
    return FCreateComponent ? FCreateComponent(owner) : nullptr;
  }
  bool CanCreateComponent() const { return FCreateComponent != nullptr; }
  TCollectionItem* CreateItem(TCollection* collection) const {
    return FCreateItem ? FCreateItem(collection) : nullptr;
  }

 private:
  std::string FName;
  const TClassInfo* FParent;
  std::vector<TPropInfo> FOwn;
  std::vector<const TPropInfo*> FAll;
  TNameMap<const TPropInfo*> FByName;
  bool FIsComponent = false;
  TComponent* (*FCreateComponent)(TComponent*) = nullptr;
  TCollectionItem* (*FCreateItem)(TCollection*) = nullptr;
};

struct TClassSpec {
  std::string Name;
  const TClassInfo* Parent = nullptr;
  std::vector<TPropInfo> Props;
  bool IsComponent = false;
  TComponent* (*CreateComponent)(TComponent*) = nullptr;
  TCollectionItem* (*CreateItem)(TCollection*) = nullptr;
};

// --- registry ---------------------------------------------------------------
// Registering the same class twice is harmless; two different classes of the
// same name raise "Class %s already registered" (rtl::Exception).
void RegisterClass(const TClassInfo& cls);
void UnRegisterClass(const TClassInfo& cls);
const TClassInfo* FindClass(std::string_view name);  // nullptr when unknown

// --- accessors ------------------------------------------------------------
namespace detail {

template <class M>
struct MemberFnTraits;
template <class C, class R, class... A>
struct MemberFnTraits<R (C::*)(A...)> {
  using Arg = std::tuple_element_t<0, std::tuple<A..., void>>;
};
template <class C, class R, class... A>
struct MemberFnTraits<R (C::*)(A...) noexcept> : MemberFnTraits<R (C::*)(A...)> {};

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class F>
constexpr void IntegralRange(int64_t& lo, int64_t& hi) {
  if constexpr (std::is_enum_v<F>) {
    lo = 0;
    hi = std::numeric_limits<int32_t>::max();
  } else if constexpr (std::is_same_v<F, bool>) {
    lo = 0;
    hi = 1;
  } else {
    lo = static_cast<int64_t>(std::numeric_limits<F>::min());
    hi = std::numeric_limits<F>::max() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(std::numeric_limits<F>::max());
  }
}

}  // namespace detail

// Accessor of a value property: a field or a getter/setter pair. V is the
// value type the stream sees (int64_t, double, std::string).
template <class C, class V>
struct TAccessor {
  std::function<V(const C&)> Get;
  std::function<void(C&, V)> Set;  // empty: read-only
  int64_t Lo = 0, Hi = 0;

  // A field of C or of one of its base classes.
  template <class F, class B>
    requires std::is_base_of_v<B, C>
  TAccessor(F B::*field) {  // NOLINT: implicit on purpose
    Get = [field](const C& c) { return static_cast<V>(c.*field); };
    Set = [field](C& c, V v) { c.*field = static_cast<F>(v); };
    if constexpr (std::is_integral_v<F> || std::is_enum_v<F>) detail::IntegralRange<F>(Lo, Hi);
  }
  template <class G, class S>
  TAccessor(G getter, S setter) {
    using R = detail::Plain<std::invoke_result_t<G, const C&>>;
    Get = [getter](const C& c) { return static_cast<V>(std::invoke(getter, c)); };
    if constexpr (!std::is_null_pointer_v<S>) {
      using A = detail::Plain<typename detail::MemberFnTraits<S>::Arg>;
      Set = [setter](C& c, V v) { std::invoke(setter, c, static_cast<A>(v)); };
    }
    if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) detail::IntegralRange<R>(Lo, Hi);
  }
};

// Accessor of an object property (collection, sub-object, text list): the
// object the instance owns. Writing such a property assigns into it.
template <class C, class T>
struct TObjAccessor {
  std::function<T*(C&)> Get;
  template <class P>
  TObjAccessor(P C::*field) {  // NOLINT: a T member, or a smart/raw pointer to one
    Get = [field](C& c) -> T* {
      if constexpr (std::is_pointer_v<P>)
        return c.*field;
      else if constexpr (std::is_base_of_v<T, P> || std::is_same_v<T, P>)
        return &(c.*field);
      else
        return (c.*field).get();
    };
  }
  template <class G>
  TObjAccessor(G getter, std::nullptr_t = nullptr) {
    Get = [getter](C& c) -> T* { return std::invoke(getter, c); };
  }
};

// Builds a TClassSpec; see the example at the top of this file.
template <class C, class Base>
class TClassDecl {
 public:
  explicit TClassDecl(std::string name) {
    FSpec.Name = std::move(name);
    if constexpr (!std::is_same_v<C, Base>) FSpec.Parent = &Base::StaticClassInfo();
    FSpec.IsComponent = std::is_base_of_v<TComponent, C>;
    if constexpr (!std::is_abstract_v<C>) {
      if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*>)
        FSpec.CreateComponent = [](TComponent* owner) -> TComponent* { return new C(owner); };
      if constexpr (std::is_base_of_v<TCollectionItem, C> &&
                    std::is_constructible_v<C, TCollection*>)
        FSpec.CreateItem = [](TCollection* coll) -> TCollectionItem* { return new C(coll); };
    }
  }

  TClassDecl&& Integer(std::string name, TAccessor<C, int64_t> acc,
                       std::optional<int64_t> def = std::nullopt) && {
    return Ordinal(std::move(name), TPropKind::Integer, std::move(acc), def);
  }
  TClassDecl&& Int64(std::string name, TAccessor<C, int64_t> acc) && {
    return Ordinal(std::move(name), TPropKind::Int64, std::move(acc), std::nullopt);
  }
  TClassDecl&& Boolean(std::string name, TAccessor<C, int64_t> acc,
                       std::optional<bool> def = std::nullopt) && {
    std::optional<int64_t> d;
    if (def) d = *def ? 1 : 0;
    return Ordinal(std::move(name), TPropKind::Boolean, std::move(acc), d);
  }
  TClassDecl&& Char(std::string name, TAccessor<C, int64_t> acc,
                    std::optional<int64_t> def = std::nullopt) && {
    auto&& r = Ordinal(std::move(name), TPropKind::Char, std::move(acc), def);
    FSpec.Props.back().Min = 0;
    FSpec.Props.back().Max = 0xFFFF;
    return std::move(r);
  }
  TClassDecl&& Enumeration(std::string name, TAccessor<C, int64_t> acc, TNameTable names) && {
    return Named(std::move(name), TPropKind::Enumeration, std::move(acc), std::move(names),
                 std::nullopt);
  }
  template <class E>
  TClassDecl&& Enumeration(std::string name, TAccessor<C, int64_t> acc, TNameTable names,
                           E def) && {
    return Named(std::move(name), TPropKind::Enumeration, std::move(acc), std::move(names),
                 static_cast<int64_t>(def));
  }
  TClassDecl&& Set(std::string name, TAccessor<C, int64_t> acc, TNameTable names,
                   std::optional<int64_t> def = std::nullopt) && {
    auto n = names ? static_cast<int>(names->size()) : 0;
    auto&& r = Named(std::move(name), TPropKind::Set, std::move(acc), std::move(names), def);
    FSpec.Props.back().Min = 0;
    FSpec.Props.back().Max = n >= 63 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << n) - 1;
    return std::move(r);
  }
  TClassDecl&& Colour(std::string name, TAccessor<C, int64_t> acc,
                      std::optional<int64_t> def = std::nullopt) && {
    auto&& r = Ordinal(std::move(name), TPropKind::Colour, std::move(acc), def);
    FSpec.Props.back().Min = std::numeric_limits<int32_t>::min();
    FSpec.Props.back().Max = std::numeric_limits<uint32_t>::max();
    return std::move(r);
  }
  TClassDecl&& Float(std::string name, TAccessor<C, double> acc) && {
    TPropInfo p = Base0(std::move(name), TPropKind::Float);
    p.GetFloat = [g = acc.Get](const TPersistent& o) { return g(static_cast<const C&>(o)); };
    if (acc.Set) p.SetFloat = [s = acc.Set](TPersistent& o, double v) { s(static_cast<C&>(o), v); };
    p.HasSetter = static_cast<bool>(acc.Set);
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }
  TClassDecl&& String(std::string name, TAccessor<C, std::string> acc) && {
    return Str(std::move(name), TPropKind::String, std::move(acc));
  }
  TClassDecl&& Binary(std::string name, TAccessor<C, std::string> acc) && {
    return Str(std::move(name), TPropKind::Binary, std::move(acc));
  }
  TClassDecl&& TextList(std::string name, TObjAccessor<C, std::vector<std::string>> acc) && {
    TPropInfo p = Base0(std::move(name), TPropKind::TextList);
    p.GetList = [g = acc.Get](TPersistent& o) { return g(static_cast<C&>(o)); };
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }
  TClassDecl&& Collection(std::string name, TObjAccessor<C, TCollection> acc) && {
    return Obj(std::move(name), TPropKind::Collection, acc.Get);
  }
  TClassDecl&& SubObject(std::string name, TObjAccessor<C, TPersistent> acc) && {
    return Obj(std::move(name), TPropKind::SubObject, acc.Get);
  }
  // A reference to another component: getter and setter of TComponent* (or
  // a derived pointer type).
  template <class G, class S>
  TClassDecl&& Component(std::string name, G getter, S setter) && {
    TPropInfo p = Base0(std::move(name), TPropKind::Component);
    p.GetObj = [getter](TPersistent& o) -> TPersistent* {
      return std::invoke(getter, static_cast<C&>(o));
    };
    using A = detail::Plain<typename detail::MemberFnTraits<S>::Arg>;
    p.SetComp = [setter](TPersistent& o, TComponent* v) {
      A typed = nullptr;
      if (v) {
        typed = dynamic_cast<A>(v);
        if (!typed) throw std::invalid_argument("Invalid property value");
      }
      std::invoke(setter, static_cast<C&>(o), typed);
    };
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }

  // --- modifiers of the last property ---
  template <class P>
  TClassDecl&& Stored(P pred) && {
    FSpec.Props.back().StoredIf = [pred](const TPersistent& o) {
      return static_cast<bool>(std::invoke(pred, static_cast<const C&>(o)));
    };
    return std::move(*this);
  }
  TClassDecl&& NotStored() && {
    FSpec.Props.back().StoredConst = false;
    return std::move(*this);
  }
  TClassDecl&& Range(int64_t lo, int64_t hi) && {
    FSpec.Props.back().Min = lo;
    FSpec.Props.back().Max = hi;
    return std::move(*this);
  }
  TClassDecl&& ReadOnly() && {
    FSpec.Props.back().HasSetter = false;
    return std::move(*this);
  }

  operator TClassSpec() && { return std::move(FSpec); }  // NOLINT: implicit on purpose

 private:
  TPropInfo Base0(std::string name, TPropKind kind) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    return p;
  }
  TClassDecl&& Ordinal(std::string name, TPropKind kind, TAccessor<C, int64_t> acc,
                       std::optional<int64_t> def) {
    TPropInfo p = Base0(std::move(name), kind);
    p.Default = def;
    p.Min = acc.Lo;
    p.Max = acc.Hi;
    p.GetOrd = [g = acc.Get](const TPersistent& o) { return g(static_cast<const C&>(o)); };
    if (acc.Set) p.SetOrd = [s = acc.Set](TPersistent& o, int64_t v) { s(static_cast<C&>(o), v); };
    p.HasSetter = static_cast<bool>(acc.Set);
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }
  TClassDecl&& Named(std::string name, TPropKind kind, TAccessor<C, int64_t> acc, TNameTable names,
                     std::optional<int64_t> def) {
    auto n = names ? static_cast<int64_t>(names->size()) : 0;
    Ordinal(std::move(name), kind, std::move(acc), def);
    FSpec.Props.back().Names = std::move(names);
    FSpec.Props.back().Min = 0;
    FSpec.Props.back().Max = n - 1;
    return std::move(*this);
  }
  TClassDecl&& Str(std::string name, TPropKind kind, TAccessor<C, std::string> acc) {
    TPropInfo p = Base0(std::move(name), kind);
    p.GetStr = [g = acc.Get](const TPersistent& o) { return g(static_cast<const C&>(o)); };
    if (acc.Set)
      p.SetStr = [s = acc.Set](TPersistent& o, const std::string& v) { s(static_cast<C&>(o), v); };
    p.HasSetter = static_cast<bool>(acc.Set);
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }
  template <class G>
  TClassDecl&& Obj(std::string name, TPropKind kind, G get) {
    TPropInfo p = Base0(std::move(name), kind);
    p.GetObj = [get](TPersistent& o) -> TPersistent* { return get(static_cast<C&>(o)); };
    FSpec.Props.push_back(std::move(p));
    return std::move(*this);
  }

  TClassSpec FSpec;
};

// Builds a shared name table: MakeNames({"alNone", "alTop"}).
TNameTable MakeNames(std::initializer_list<const char*> names);

}  // namespace rtl

// Declares the class-description members inside a class body (leaves the
// access at private).
#define STENDAR_CLASS(Class, Base)                                                         \
 public:                                                                                   \
  static const ::rtl::TClassInfo& StaticClassInfo();                                       \
  const ::rtl::TClassInfo& ClassInfo() const override { return Class::StaticClassInfo(); } \
                                                                                           \
 private:                                                                                  \
  static ::rtl::TClassSpec DescribeClass(::rtl::TClassDecl<Class, Base>&& decl);

// Defines Class::StaticClassInfo and opens the body of its description,
// which returns the declaration built on `decl`. Use at namespace scope.
#define STENDAR_DEFINE_CLASS(Class, Base)                                                       \
  const ::rtl::TClassInfo& Class::StaticClassInfo() {                                           \
    static const ::rtl::TClassInfo info(DescribeClass(::rtl::TClassDecl<Class, Base>(#Class))); \
    return info;                                                                                \
  }                                                                                             \
  ::rtl::TClassSpec Class::DescribeClass(::rtl::TClassDecl<Class, Base>&& decl)
