#pragma once
// Harness classes of the component model that exercise every property kind,
// for the component text tests and benchmark.

#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/component/ComponentColors.h"

namespace harness {

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TFont : public rtl::TPersistent {
  STENDAR_CLASS(TFont, rtl::TPersistent)
 public:
  std::string FName = "Tahoma";
  int32_t FSize = 8;
  int64_t FStyle = 0;  // set of TFontStyle
};

class TColumn : public rtl::TCollectionItem {
  STENDAR_CLASS(TColumn, rtl::TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
  std::string FTitle;
  int32_t FWidth = 64;   // default 64
  bool FVisible = true;  // no default
  char16_t FSeparator = 0;
  TAlign FAlign = alNone;
  rtl::TCollection FSub{StaticClassInfo()};  // nested collection of columns
  rtl::TComponent* FLink = nullptr;          // a reference held by an item
  rtl::TComponent* Link() const { return FLink; }
  void SetLink(rtl::TComponent* c) { FLink = c; }
};

// Every property kind; GetChildren reports the owned components.
class THarness : public rtl::TComponent {
  STENDAR_CLASS(THarness, rtl::TComponent)
 public:
  explicit THarness(rtl::TComponent* AOwner);
  ~THarness() override;

  void GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                   rtl::TComponent* Root) const override;
  void SetParentComponent(rtl::TComponent* Parent) override;
  void Loaded() override { ++LoadedCount; }

  int32_t Count() const { return FCount; }
  void SetCount(int32_t v) {
    FCount = v;
    ++CountSets;
  }
  rtl::TComponent* Buddy() const { return FBuddy; }
  void SetBuddy(rtl::TComponent* c) { FBuddy = c; }
  int32_t Computed() const { return 7; }
  bool CondStored() const { return FCount > 0; }

  int32_t FCount = 0;
  int32_t FWidth = 0;
  uint8_t FSmall = 0;
  int64_t FBig = 0;
  bool FEnabled = true;
  bool FVisible = false;
  char16_t FSeparator = u';';
  TAlign FAlign = alNone;
  int64_t FOptions = 0;
  double FRatio = 0;
  std::string FCaption;
  std::vector<std::string> FNotes;
  rtl::TColor FColor = rtl::clBtnFace;
  rtl::TColor FBack = rtl::clBlack;
  rtl::TComponent* FBuddy = nullptr;
  rtl::TCollection FItems{TColumn::StaticClassInfo()};
  TFont FFont;
  std::string FData;
  int32_t FHidden = 0;
  int32_t FCond = 0;

  int CountSets = 0;
  int LoadedCount = 0;
  std::string ParentName = "-";
};

// A registered subclass with one more property.
class THarnessChild : public THarness {
  STENDAR_CLASS(THarnessChild, THarness)
 public:
  using THarness::THarness;
  std::string FExtra;
};

// Refuses every parent but a plain THarness: "Invalid class typecast".
class TPicky : public THarness {
  STENDAR_CLASS(TPicky, THarness)
 public:
  using THarness::THarness;
  void SetParentComponent(rtl::TComponent* Parent) override;
};

// Declared but never registered.
class TUnregistered : public THarness {
  STENDAR_CLASS(TUnregistered, THarness)
 public:
  using THarness::THarness;
};

// Registers THarness, THarnessChild and TPicky (idempotent).
void RegisterHarness();

// A component text of about `bytes` bytes: a root with many small children
// of mixed property kinds and collections.
std::string MakeHarnessText(size_t bytes);

}  // namespace harness
