// Applying parsed component text to components.
#include "lib/dsDfmReader.h"

#include <atomic>
#include <iostream>

#include "platform/component/ComponentColors.h"

namespace ds {

using rtl::TComponent;
using rtl::TPersistent;
using rtl::TPropInfo;
using rtl::TPropKind;

namespace {

// An error in one property: goes to the error hook.
struct PropError {
  // The text handed to the error hook; thrown instead of EReadError so that Guarded can tell a
  // fault in one property from an error the hook has already declined.
  std::string message;
};

// Used for every kind mismatch or out-of-range value in ApplyValue; being noreturn, it lets a
// switch case end on it without falling into the next case.
[[noreturn]] void InvalidValue() { throw PropError{"Invalid property value"}; }

// SetReaderErrorBox writes it and TFormReader::Error reads it, possibly on different threads,
// hence atomic; null means messages go to stderr.
std::atomic<TReaderErrorBox> gErrorBox{nullptr};

// Returns the index of the first name that matches s under TNameEqual, which is the ordinal stored
// for enumerations and the bit number for sets; -1 when the table is null or nothing matches.
int FindName(const rtl::TNameTable& names, std::string_view s) {
  if (!names) return -1;
  for (size_t i = 0; i < names->size(); ++i)
    if (rtl::TNameEqual{}((*names)[i], s)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// A component reference held back until every block is read, so a name may refer to a component
// declared later in the text.
struct TReader::Fixup {
  TPersistent* inst;
  std::weak_ptr<void> alive;  // of the component or collection item that holds inst
  const TPropInfo* prop;
  std::string_view name;  // in the tree being read
};

TReader::TReader() = default;
TReader::~TReader() = default;

// The base reader declines every error, so HandleError turns each one into EReadError.
bool TReader::Error(const std::string&) { return false; }

// When the hook returns true, the caller skips its step and goes on; otherwise the message is
// raised.
void TReader::HandleError(const std::string& message) {
  if (!Error(message)) throw EReadError(message);
}

// Reads in a fixed order: root name, root properties, child blocks depth first, then references,
// then Loaded for each component in the order it was reached. FRoot and FTree are only valid
// during this call.
void TReader::ReadRootComponent(TComponent* Root, const TDfmTree& text) {
  const TDfmObject& tree = text.Root();
  FRoot = Root;
  FTree = &text;
  // The cache holds class pointers and views into the previous tree, so it is emptied for each
  // read.
  FFound.assign(kFoundSlots, FoundProp{});
  FLoaded.clear();
  FFixups.clear();
  Root->SetLoading(true);
  // Root is recorded first, so it is the first taken out of loading and told Loaded.
  FLoaded.emplace_back(Root, Root->AliveToken());
  try {
    Guarded([&] { Root->SetName(std::string(tree.name)); });
    for (const TDfmProperty& p : text.Props(tree)) ReadProperty(Root, p, Root);
    for (const TDfmObject& child : text.Children(tree)) ReadChild(Root, child);
    // Runs only after all blocks exist; each name that does not resolve is reported on its own.
    ResolveFixups();
  } catch (...) {
    // An error the hook did not handle: nothing stays marked as loading.
    for (auto& entry : FLoaded)
      if (!entry.second.expired()) entry.first->SetLoading(false);
    FLoaded.clear();
    FFixups.clear();
    throw;
  }
  // Each component leaves loading just before its own Loaded, so while an earlier component's
  // Loaded runs, later ones are still marked loading.
  for (auto& entry : FLoaded) {
    // A component destroyed during reading, for instance by a setter, is skipped and never
    // dereferenced.
    if (entry.second.expired()) continue;
    TComponent* comp = entry.first;
    comp->SetLoading(false);
    Guarded([comp] { comp->Loaded(); });
  }
  FLoaded.clear();
  FFixups.clear();
}

// An inherited block reuses the component of that name owned by Root; any other block creates one
// of a registered class, owned by Root and parented to parent. An error up to that point skips the
// whole block, children included, when the hook accepts it.
void TReader::ReadChild(TComponent* parent, const TDfmObject& obj) {
  TComponent* comp = nullptr;
  if (obj.kind == TDfmObject::okInherited) {
    // Names are looked up among all components of Root, not only those under parent.
    comp = FRoot->FindComponent(obj.name);
    if (!comp) return HandleError("Ancestor for '" + std::string(obj.name) + "' not found");
  } else {
    const rtl::TClassInfo* cls = rtl::FindClass(obj.className);
    if (!cls || !cls->CanCreateComponent())
      return HandleError("Class " + std::string(obj.className) + " not found");
    if (FRoot->FindComponent(obj.name))
      return HandleError("A component named " + std::string(obj.name) + " already exists");
    std::weak_ptr<void> alive;
    // If creation or any setup step throws, a component that is still alive is deleted before the
    // error is reported.
    try {
      comp = cls->CreateComponent(FRoot);
      alive = comp->AliveToken();
      comp->SetLoading(true);
      comp->SetParentComponent(parent);
      comp->SetName(std::string(obj.name));
      if (obj.hasPosition) parent->SetChildOrder(comp, static_cast<int>(obj.position));
    } catch (const std::exception& e) {
      if (comp && !alive.expired()) delete comp;
      return HandleError(e.what());
    }
  }
  // Taken again here because the inherited path has no token yet.
  std::weak_ptr<void> alive = comp->AliveToken();
  FLoaded.emplace_back(comp, alive);
  for (const TDfmProperty& p : FTree->Props(obj)) {
    // A setter may destroy comp; reading of its block then stops at once.
    if (alive.expired()) return;
    ReadProperty(comp, p, comp);
  }
  for (const TDfmObject& child : FTree->Children(obj)) {
    if (alive.expired()) return;
    ReadChild(comp, child);
  }
}

// Runs one step whose failure is a recoverable error for the hook.
template <class F>
void TReader::Guarded(F&& body) {
  // PropError and other std::exception errors go to the hook; EReadError is rethrown unchanged, so
  // an error the hook declined deeper down is not offered to it again.
  try {
    body();
  } catch (const PropError& e) {
    HandleError(e.message);
  } catch (const EReadError&) {
    throw;
  } catch (const std::exception& e) {
    HandleError(e.what());
  }
}

// Example: for Font.Color, the segment Font must be a sub-object, component or collection property
// whose GetObj is non-null, and Color is then applied to that object. Each property line is one
// guarded step, so a bad line skips only itself.
void TReader::ReadProperty(TPersistent* inst, const TDfmProperty& prop, TComponent* comp) {
  Guarded([&] {
    // Walk a dotted path down to the instance that holds the last name.
    const std::string_view path = prop.name;
    size_t start = 0;
    for (;;) {
      size_t dot = path.find('.', start);
      std::string_view seg = path.substr(start, dot == path.npos ? path.npos : dot - start);
      const TPropInfo* p = FindProperty(inst->ClassInfo(), seg);
      if (!p) throw PropError{"Property " + std::string(seg) + " does not exist"};
      if (dot == path.npos) return ApplyValue(inst, *p, prop.value, comp);
      std::string_view rest = path.substr(dot + 1);
      // A text list accepts only the single tail Strings, in any case; for Lines.Strings.X the
      // error names Strings.
      if (p->Kind == TPropKind::TextList) {
        if (!rtl::SameText(rest, "Strings"))
          throw PropError{"Property " + std::string(rest.substr(0, rest.find('.'))) +
                          " does not exist"};
        const TDfmValue& v = prop.value;
        if (v.kind != TDfmValue::vList) InvalidValue();
        const auto lines = FTree->List(v);
        // Every element is checked before the list is cleared, so a bad element leaves the old
        // lines in place.
        for (const TDfmValue& e : lines)
          if (e.kind != TDfmValue::vString) InvalidValue();
        std::vector<std::string>* list = p->GetList(*inst);
        if (!list) throw PropError{"Invalid property path"};
        list->clear();
        for (const TDfmValue& e : lines) list->emplace_back(e.s);
        return;
      }
      // Only object-valued properties can be walked through; for a component property this sets
      // the referenced component's own properties.
      if (p->Kind != TPropKind::SubObject && p->Kind != TPropKind::Collection &&
          p->Kind != TPropKind::Component)
        throw PropError{"Invalid property path"};
      TPersistent* next = p->GetObj(*inst);
      if (!next) throw PropError{"Invalid property path"};
      inst = next;
      start = dot + 1;
    }
  });
}

// Example: for Caption (7 bytes), w packs 7, then C, n and t from positions 0, 6 and 3, then a and
// o from positions 1 and 5. Names with equal length and equal sampled bytes share a slot, but a
// hit needs the same class and identical bytes.
const TPropInfo* TReader::FindProperty(const rtl::TClassInfo& cls, std::string_view name) {
  // Hash of the class, the length, and the first two, middle and last two bytes.
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(name[i])); };
  const size_t n = name.size();
  uint64_t w = n;
  if (n > 0) w |= byte(0) << 8 | byte(n - 1) << 16 | byte(n / 2) << 24;
  if (n > 1) w |= byte(1) << 32 | byte(n - 2) << 40;
  // Multiplying by the odd constant spreads the packed bytes into the top bits; mixing in the
  // class address keeps equal names of different classes apart.
  const uint64_t h = (w ^ reinterpret_cast<uintptr_t>(&cls)) * 0x9E3779B97F4A7C15ull;
  // A few neighbouring slots, so that two names of one slot do not evict
  // each other on every line.
  static_assert(kFoundSlots == 1 << 9, "the top 9 bits of the hash pick the slot");
  const size_t at = h >> 55;
  // Probing stops at the first empty slot. Slots are filled but never emptied within a read, and a
  // new entry takes the first empty one, so nothing cached lies past an empty slot.
  for (size_t k = 0; k < 4; ++k) {
    const FoundProp& slot = FFound[(at + k) % kFoundSlots];
    if (!slot.cls) break;
    if (slot.cls == &cls && slot.name == name) return slot.prop;
  }
  // Names that are not found are not cached and are looked up again each time.
  const TPropInfo* p = cls.FindProperty(name);
  if (p) {
    // The first empty one of the first three slots is used; otherwise the fourth slot is written,
    // whatever it holds.
    size_t k = 0;
    while (k < 3 && FFound[(at + k) % kFoundSlots].cls) ++k;
    FFound[(at + k) % kFoundSlots] = FoundProp{&cls, name, p};
  }
  return p;
}

// Every kind except collections needs a setter. A value whose kind does not fit, or that lies
// outside Min..Max, raises Invalid property value before any setter runs.
void TReader::ApplyValue(TPersistent* inst, const TPropInfo& p, const TDfmValue& v,
                         TComponent* comp) {
  auto needSetter = [&] {
    if (!p.HasSetter) throw PropError{"Property is read-only"};
  };
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Int64: {
      needSetter();
      if (v.kind != TDfmValue::vInteger) InvalidValue();
      // Min and Max bound only Integer; Int64 takes any value the tree holds.
      if (p.Kind == TPropKind::Integer && (v.i < p.Min || v.i > p.Max)) InvalidValue();
      return p.SetOrd(*inst, v.i);
    }
    case TPropKind::Boolean: {
      needSetter();
      if (v.kind != TDfmValue::vIdent) InvalidValue();
      if (rtl::SameText(v.s, "True")) return p.SetOrd(*inst, 1);
      if (rtl::SameText(v.s, "False")) return p.SetOrd(*inst, 0);
      InvalidValue();
    }
    case TPropKind::Char: {
      needSetter();
      if (v.kind != TDfmValue::vString) InvalidValue();
      // A single ASCII byte is taken as is; otherwise the text must convert to exactly one UTF-16
      // unit, so a character that needs a surrogate pair is rejected.
      if (v.s.size() == 1 && static_cast<unsigned char>(v.s[0]) < 0x80)
        return p.SetOrd(*inst, v.s[0]);
      std::u16string u = rtl::Utf8ToUtf16(v.s);
      if (u.size() != 1) InvalidValue();
      return p.SetOrd(*inst, u[0]);
    }
    case TPropKind::Enumeration: {
      needSetter();
      if (v.kind != TDfmValue::vIdent) InvalidValue();
      int i = FindName(p.Names, v.s);
      if (i < 0) InvalidValue();
      return p.SetOrd(*inst, i);
    }
    case TPropKind::Set: {
      needSetter();
      if (v.kind != TDfmValue::vSet) InvalidValue();
      int64_t bits = 0;
      for (std::string_view e : FTree->Set(v)) {
        int i = FindName(p.Names, e);
        // Index 63 would set the sign bit of bits, so names past 62 are rejected.
        if (i < 0 || i > 62) InvalidValue();
        bits |= int64_t{1} << i;
      }
      return p.SetOrd(*inst, bits);
    }
    case TPropKind::Colour: {
      needSetter();
      if (v.kind == TDfmValue::vIdent) {
        auto c = rtl::IdentToColor(v.s);
        if (!c) InvalidValue();
        return p.SetOrd(*inst, *c);
      }
      if (v.kind != TDfmValue::vInteger || v.i < p.Min || v.i > p.Max) InvalidValue();
      // Stored as the low 32 bits read as signed: 4294967295, if Max admits it, is stored as -1.
      return p.SetOrd(*inst, static_cast<int32_t>(static_cast<uint32_t>(v.i)));
    }
    case TPropKind::Float: {
      needSetter();
      if (v.kind == TDfmValue::vFloat) return p.SetFloat(*inst, v.f);
      if (v.kind == TDfmValue::vInteger) return p.SetFloat(*inst, static_cast<double>(v.i));
      InvalidValue();
    }
    case TPropKind::String: {
      needSetter();
      if (v.kind != TDfmValue::vString) InvalidValue();
      return p.SetStr(*inst, std::string(v.s));
    }
    case TPropKind::Binary: {
      needSetter();
      if (v.kind != TDfmValue::vBinary) InvalidValue();
      return p.SetStr(*inst, std::string(v.s));
    }
    case TPropKind::Collection: {
      // No setter is needed: the items are replaced inside the existing collection object.
      if (v.kind != TDfmValue::vCollection) InvalidValue();
      auto* coll = dynamic_cast<rtl::TCollection*>(p.GetObj(*inst));
      if (!coll) InvalidValue();
      return ReadCollection(coll, v, comp);
    }
    case TPropKind::Component: {
      needSetter();
      if (v.kind != TDfmValue::vIdent) InvalidValue();
      if (rtl::SameText(v.s, "nil")) return p.SetComp(*inst, nullptr);
      // Resolved later. Inside a collection item, the item's token guards the reference; otherwise
      // the component's token does.
      FFixups.push_back(Fixup{inst, FItemAlive ? *FItemAlive : comp->AliveToken(), &p, v.s});
      return;
    }
    // These kinds are reached only through a dotted path in ReadProperty, never as a direct value.
    case TPropKind::TextList:
    case TPropKind::SubObject:
      InvalidValue();
  }
}

void TReader::ReadCollection(rtl::TCollection* coll, const TDfmValue& v, TComponent* comp) {
  // An empty collection value leaves the items in place.
  const auto items = FTree->Items(v);
  if (items.empty()) return;
  coll->Clear();
  // FItemAlive is saved and restored around each item, so nested collections give back the outer
  // item's token, and on every exit, so it never points at a destroyed local.
  const std::weak_ptr<void>* outer = FItemAlive;
  try {
    for (const TDfmItem& item : items) {
      rtl::TCollectionItem* it = coll->Add();
      // A reference read here is resolved only while the item lives.
      const std::weak_ptr<void> alive = it->AliveToken();
      FItemAlive = &alive;
      for (const TDfmProperty& p : FTree->Props(item)) ReadProperty(it, p, comp);
      FItemAlive = outer;
    }
  } catch (...) {
    FItemAlive = outer;
    throw;
  }
}

// Example: with a root named Form1, Form1.Button1 starts at Root and finds Button1 in it;
// Panel1.Button1 finds Panel1 among Root's components, then Button1 among Panel1's. The root name
// matches in any case; a missing segment gives null.
TComponent* TReader::FindReference(std::string_view name) const {
  size_t dot = name.find('.');
  std::string_view first = name.substr(0, dot);
  TComponent* c =
      rtl::SameText(FRoot->Name(), first) && !first.empty() ? FRoot : FRoot->FindComponent(first);
  while (c && dot != name.npos) {
    size_t next = name.find('.', dot + 1);
    c = c->FindComponent(name.substr(dot + 1, next == name.npos ? next : next - dot - 1));
    dot = next;
  }
  return c;
}

// References whose holder died are skipped; a name that does not resolve goes to the hook as
// Invalid property value, and the property keeps its prior value.
void TReader::ResolveFixups() {
  for (const Fixup& f : FFixups) {
    if (f.alive.expired()) continue;
    Guarded([&] {
      TComponent* target = FindReference(f.name);
      if (!target) throw PropError{"Invalid property value"};
      f.prop->SetComp(*f.inst, target);
    });
  }
}

// --- TFormReader ------------------------------------------------------------

void SetReaderErrorBox(TReaderErrorBox box) { gErrorBox.store(box); }

// Accepts every error, so reading always goes on; the message is shown only when FMsg is set.
bool TFormReader::Error(const std::string& Message) {
  if (FMsg) {
    if (TReaderErrorBox box = gErrorBox.load())
      box(Message);
    else
      std::cerr << "Error: " << Message << '\n';
  }
  return true;
}

}  // namespace ds
