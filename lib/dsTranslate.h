#pragma once
// Hooks through which a translator could change the texts of a form and its
// controls before they are shown. No translator is set in this system, so
// every hook returns at once.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {
class TComponent;
}

namespace ds {

// What a translator walks: a component with the components it owns and,
// for a windowed control, its child controls.
class ITranslatable {
 public:
  virtual ~ITranslatable() = default;
  // True for an instance of the named class or a class derived from it.
  virtual bool IsInstanceOf(std::string_view className) const = 0;
  virtual void ForEachOwned(const std::function<void(ITranslatable&)>& proc) = 0;
  virtual bool IsWindowed() const = 0;
  virtual void ForEachChildControl(const std::function<void(ITranslatable&)>& proc) = 0;
};

class TTranslator {
 public:
  static constexpr int Active = 1;
  int State = 0;
};

using TTranslateHandler = void (*)(TTranslator& translator, ITranslatable& component);
struct TTranslateHandlerRec {
  std::string ComponentClass;
  TTranslateHandler Handler;
};

// The active translator (none) and the ordered handler records (empty).
// Both are fixed after program start and read without a lock.
extern std::atomic<TTranslator*> Translator;
std::vector<TTranslateHandlerRec>& TranslateHandlers();
void RegisterTranslateHandler(std::string componentClass, TTranslateHandler handler);

void TranslateComponent(ITranslatable& component);
void TranslateOwned(ITranslatable& component);
void TranslateControls(ITranslatable& control);

void DoTranslateComponent(TTranslator& translator, ITranslatable& component);
void DoTranslateOwned(TTranslator& translator, ITranslatable& component);
void DoTranslateControls(TTranslator& translator, ITranslatable& control);

// A component of the component model seen by a translator (it owns
// components and has no child controls).
class TComponentTranslatable : public ITranslatable {
 public:
  explicit TComponentTranslatable(rtl::TComponent* c) : FComponent(c) {}
  rtl::TComponent* Component() const { return FComponent; }
  bool IsInstanceOf(std::string_view className) const override;
  void ForEachOwned(const std::function<void(ITranslatable&)>& proc) override;
  bool IsWindowed() const override { return false; }
  void ForEachChildControl(const std::function<void(ITranslatable&)>&) override {}

 private:
  rtl::TComponent* FComponent;
};

}  // namespace ds
