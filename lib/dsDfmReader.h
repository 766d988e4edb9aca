#pragma once
// Applies a parsed component text to components through their published
// property tables. Errors in one property or one nested block go to the
// reader's error hook; the hook decides whether reading goes on.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dsDfmParser.h"
#include "platform/component/Component.h"

namespace ds {

// A reading error that the error hook did not handle.
class EReadError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The component reader. Subclasses override Error to decide what happens to
// a recoverable error: True skips the offending property or block and goes
// on; False (the base) raises EReadError with the message.
class TReader {
 public:
  TReader();
  virtual ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  virtual bool Error(const std::string& Message);

  // Reads `tree` into the existing Root: Root takes the block's name (its
  // class is not compared), properties are set through their setters,
  // nested blocks create registered components owned by Root, references
  // are resolved at the end and every component read is told Loaded.
  // The tree's root block is read; `tree` is only used during the call.
  void ReadRootComponent(rtl::TComponent* Root, const TDfmTree& tree);

 private:
  struct Fixup;
  void HandleError(const std::string& message);
  template <class F>
  void Guarded(F&& body);
  void ReadChild(rtl::TComponent* parent, const TDfmObject& obj);
  void ReadProperty(rtl::TPersistent* inst, const TDfmProperty& prop, rtl::TComponent* comp);
  void ApplyValue(rtl::TPersistent* inst, const rtl::TPropInfo& prop, const TDfmValue& v,
                  rtl::TComponent* comp);
  void ReadCollection(rtl::TCollection* coll, const TDfmValue& v, rtl::TComponent* comp);
  void ResolveFixups();
  rtl::TComponent* FindReference(std::string_view name) const;
  const rtl::TPropInfo* FindProperty(const rtl::TClassInfo& cls, std::string_view name);

  rtl::TComponent* FRoot = nullptr;
  const TDfmTree* FTree = nullptr;
  const std::weak_ptr<void>* FItemAlive = nullptr;  // the item being read, if any
  std::vector<std::pair<rtl::TComponent*, std::weak_ptr<void>>> FLoaded;
  std::vector<Fixup> FFixups;
  // Properties already found in this read, by class and name as written.
  struct FoundProp {
    const rtl::TClassInfo* cls = nullptr;
    std::string_view name;
    const rtl::TPropInfo* prop = nullptr;
  };
  static constexpr size_t kFoundSlots = 512;
  std::vector<FoundProp> FFound;  // kFoundSlots, on the heap
};

// The system's tolerant reader: every recoverable error is handled; with
// FMsg set it is first shown in an error message box (through the hook the
// GUI library installs; see SetReaderErrorBox).
class TFormReader : public TReader {
 public:
  explicit TFormReader(bool ShowErrors = false) : FMsg(ShowErrors) {}
  bool Error(const std::string& Message) override;
  bool FMsg;
};

// Shows one reading error to the user and waits. Installed by the message
// box unit of the GUI library; without one, errors are written to stderr.
using TReaderErrorBox = void (*)(const std::string& message);
void SetReaderErrorBox(TReaderErrorBox box);

}  // namespace ds
