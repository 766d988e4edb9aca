// Translation hooks; inert until a translator is set.
#include "lib/dsTranslate.h"

#include "platform/component/Component.h"

namespace ds {

// Null until a translator is set; each public hook loads it once and does nothing while it is
// null.
std::atomic<TTranslator*> Translator{nullptr};

std::vector<TTranslateHandlerRec>& TranslateHandlers() {
  // Built on first use, so a registration from another file's static initializer finds the vector
  // ready.
  static std::vector<TTranslateHandlerRec> handlers;
  return handlers;
}

void RegisterTranslateHandler(std::string componentClass, TTranslateHandler handler) {
  // Records keep their order of registration, and DoTranslateComponent uses the first record that
  // matches.
  TranslateHandlers().push_back({std::move(componentClass), handler});
}

void TranslateComponent(ITranslatable& component) {
  if (TTranslator* t = Translator.load()) DoTranslateComponent(*t, component);
}

void TranslateOwned(ITranslatable& component) {
  if (TTranslator* t = Translator.load()) DoTranslateOwned(*t, component);
}

void TranslateControls(ITranslatable& control) {
  if (TTranslator* t = Translator.load()) DoTranslateControls(*t, control);
}

void DoTranslateComponent(TTranslator& translator, ITranslatable& component) {
  if (translator.State != TTranslator::Active) return;
  for (const TTranslateHandlerRec& rec : TranslateHandlers()) {
    // Because the first match wins, a handler for a derived class must be registered before one
    // for its base class, or the base record catches the derived instances.
    if (component.IsInstanceOf(rec.ComponentClass)) {
      rec.Handler(translator, component);
      return;
    }
  }
}

void DoTranslateOwned(TTranslator& translator, ITranslatable& component) {
  if (translator.State != TTranslator::Active) return;
  DoTranslateComponent(translator, component);
  // ForEachOwned decides how deep this reaches; nothing beyond it is walked here.
  component.ForEachOwned([&](ITranslatable& c) { DoTranslateComponent(translator, c); });
}

void DoTranslateControls(TTranslator& translator, ITranslatable& control) {
  if (translator.State != TTranslator::Active) return;
  DoTranslateComponent(translator, control);
  // The recursion continues only through windowed controls; a non-windowed control's children are
  // not visited.
  if (control.IsWindowed())
    control.ForEachChildControl([&](ITranslatable& c) { DoTranslateControls(translator, c); });
}

bool TComponentTranslatable::IsInstanceOf(std::string_view className) const {
  // Walks the class chain up to the root, whose Parent gives null.
  for (const rtl::TClassInfo* c = &FComponent->ClassInfo(); c; c = c->Parent())
    if (c->Name() == className) return true;
  return false;
}

void TComponentTranslatable::ForEachOwned(const std::function<void(ITranslatable&)>& proc) {
  for (int i = 0; i < FComponent->ComponentCount(); ++i) {
    // The wrapper lives on the stack, so proc may use it only during the call.
    TComponentTranslatable owned(FComponent->Components(i));
    proc(owned);
  }
}

}  // namespace ds
