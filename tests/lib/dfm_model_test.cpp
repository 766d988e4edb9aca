// The component model: ownership, names, registry, property tables,
// collections, and components freed while a text is read.
#include <gtest/gtest.h>

#include "lib/dsDfmUtils.h"
#include "tests/support/DfmHarness.h"

using harness::TColumn;
using harness::THarness;

namespace {

// Like a container that takes the place of its predecessor: setting its
// parent frees the previous one, with the components listed in it.
class TSwapper : public rtl::TComponent {
  STENDAR_CLASS(TSwapper, rtl::TComponent)
 public:
  using TComponent::TComponent;
  ~TSwapper() override {
    for (auto* c : Listed) delete c;
    // Current is cleared only when it points at this swapper, so the static never names a freed
    // one.
    if (Current == this) Current = nullptr;
  }
  // Each swapper that gets a parent frees the one registered before it (deleting null does
  // nothing) and takes its place, so in a text the later swapper removes the earlier one with
  // everything it listed.
  void SetParentComponent(rtl::TComponent*) override {
    delete Current;
    Current = this;
  }
  // Loads is shared by all swappers, so a test that counts Loaded calls must reset it first.
  void Loaded() override { ++Loads; }
  static inline TSwapper* Current = nullptr;
  static inline int Loads = 0;
  std::vector<rtl::TComponent*> Listed;
};

STENDAR_DEFINE_CLASS(TSwapper, rtl::TComponent) { return std::move(decl); }

// Joins the swapper it is read in, as an action joins its container.
class TListed : public rtl::TComponent {
  STENDAR_CLASS(TListed, rtl::TComponent)
 public:
  using TComponent::TComponent;
  ~TListed() override {
    // Leaving the swapper's list keeps that swapper from freeing this component a second time.
    if (FOwnerList) std::erase(FOwnerList->Listed, this);
  }
  // Only a swapper parent records the component; any other parent is ignored.
  void SetParentComponent(rtl::TComponent* p) override {
    if (auto* s = dynamic_cast<TSwapper*>(p)) {
      FOwnerList = s;
      s->Listed.push_back(this);
    }
  }
  rtl::TComponent* GetRef() const { return Ref; }
  void SetRef(rtl::TComponent* c) { Ref = c; }
  rtl::TComponent* Ref = nullptr;
  TSwapper* FOwnerList = nullptr;
};

STENDAR_DEFINE_CLASS(TListed, rtl::TComponent) {
  // Ref is a component reference, so the reader sets it by name once the whole text has been read.
  return std::move(decl).Component("Ref", &TListed::GetRef, &TListed::SetRef);
}

}  // namespace

TEST(ComponentModel, OwnerFreesOwnedComponentsAndFreedOnesLeave) {
  auto* root = new THarness(nullptr);
  auto* a = new THarness(root);
  auto* b = new THarness(root);
  a->SetName("A");
  b->SetName("B");
  EXPECT_EQ(root->ComponentCount(), 2);
  // Deleting an owned component takes it out of its owner's list.
  delete a;
  EXPECT_EQ(root->ComponentCount(), 1);
  // The lookup ignores case, so "b" finds B.
  EXPECT_EQ(root->FindComponent("b"), b);
  EXPECT_EQ(root->FindComponent("A"), nullptr);
  // The weak token lets the test see that b was destroyed without touching its freed memory.
  std::weak_ptr<void> alive = b->AliveToken();
  delete root;  // frees b exactly once (ASan would tell)
  EXPECT_TRUE(alive.expired());
}

TEST(ComponentModel, NamesAreCheckedAgainstTheOwner) {
  THarness root(nullptr);
  auto* a = new THarness(&root);
  auto* b = new THarness(&root);
  a->SetName("Alpha");
  try {
    // Names are compared without regard to case, so ALPHA clashes with Alpha.
    b->SetName("ALPHA");
    ADD_FAILURE();
  } catch (const rtl::EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named ALPHA already exists");
  }
  try {
    // A name starting with a digit is refused.
    b->SetName("1x");
    ADD_FAILURE();
  } catch (const rtl::EComponentError& e) {
    EXPECT_STREQ(e.what(), "'1x' is not a valid component name");
  }
  // An empty name is accepted; only two components exist (indices 0 and 1), so index 2 throws.
  b->SetName("");
  EXPECT_THROW(root.Components(2), rtl::EListError);
}

TEST(ComponentModel, RegistryFindsClassesWithoutRegardToCase) {
  harness::RegisterHarness();
  harness::RegisterHarness();  // twice is harmless
  // Class lookup ignores case; a name that was never registered gives null.
  EXPECT_EQ(rtl::FindClass("tharness"), &THarness::StaticClassInfo());
  EXPECT_EQ(rtl::FindClass("TUnregistered"), nullptr);
  // Inheritance is checked one way only: a base does not inherit from its descendant.
  EXPECT_TRUE(THarness::StaticClassInfo().InheritsFrom(rtl::TComponent::StaticClassInfo()));
  EXPECT_FALSE(rtl::TComponent::StaticClassInfo().InheritsFrom(THarness::StaticClassInfo()));
}

TEST(ComponentModel, PropertyTablesBaseClassFirstInDeclarationOrder) {
  // Properties are listed from the base down, each class in its declaration order: Name and Tag
  // first, then Count, with the child's Extra last.
  const auto& props = harness::THarnessChild::StaticClassInfo().Properties();
  std::vector<std::string> names;
  for (auto* p : props) names.push_back(p->Name);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "Name");
  EXPECT_EQ(names[1], "Tag");
  EXPECT_EQ(names[2], "Count");
  EXPECT_EQ(names.back(), "Extra");
  // The lookup ignores case; Min and Max are the range the reader enforces, so 256 is refused for
  // Small.
  const rtl::TPropInfo* small = THarness::StaticClassInfo().FindProperty("SMALL");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->Min, 0);
  EXPECT_EQ(small->Max, 255);
  // Extra is declared only on the child class, so the parent's table does not have it.
  EXPECT_EQ(THarness::StaticClassInfo().FindProperty("Extra"), nullptr);
}

TEST(ComponentModel, CollectionsOwnTheirItems) {
  rtl::TCollection c(TColumn::StaticClassInfo());
  // Add makes an item of the collection's item class, so the cast to TColumn holds.
  auto* first = static_cast<TColumn*>(c.Add());
  first->FTitle = "a";
  c.Add();
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(first->Index(), 0);
  // With one item left, index 1 is out of range.
  delete first;  // leaves its collection
  EXPECT_EQ(c.Count(), 1);
  try {
    c.GetItem(1);
    ADD_FAILURE();
  } catch (const rtl::EListError& e) {
    EXPECT_STREQ(e.what(), "Argument out of range");
  }
  // Items without an Assign of their own cannot be copied.
  rtl::TCollection d(TColumn::StaticClassInfo());
  // The copy throws at the first item, because TColumn has no Assign of its own.
  try {
    d.Assign(&c);
    ADD_FAILURE();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TColumn to a TColumn");
  }
  EXPECT_EQ(d.Count(), 1);  // cleared, then one new item
  THarness h(nullptr);
  try {
    h.Assign(nullptr);
    ADD_FAILURE();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a THarness");
  }
}

TEST(ComponentModel, ComponentsFreedWhileReadingAreNotTouchedAgain) {
  rtl::RegisterClass(TSwapper::StaticClassInfo());
  rtl::RegisterClass(TListed::StaticClassInfo());
  harness::RegisterHarness();
  TSwapper::Current = nullptr;
  TSwapper::Loads = 0;
  THarness root(nullptr);
  // Setting S2's parent frees S1, and S1's destructor frees L1, which it listed; L2's reference to
  // L1 is resolved only at the end of the text, when L1 no longer exists.
  ds::StringsToComponent(&root,
                         {"object R: THarness", "  object S1: TSwapper", "    object L1: TListed",
                          "      Ref = L2", "    end", "  end", "  object S2: TSwapper",
                          "    object L2: TListed", "      Ref = L1", "    end", "  end", "end"},
                         false);
  // S2 freed S1 and L1; only S2 and L2 remain and only they are told Loaded.
  ASSERT_EQ(root.ComponentCount(), 2);
  // The survivors are owned by root: S2 first, then L2.
  EXPECT_EQ(root.Components(0)->Name(), "S2");
  EXPECT_EQ(TSwapper::Loads, 1);
  auto* l2 = static_cast<TListed*>(root.Components(1));
  EXPECT_EQ(l2->Ref, nullptr);  // L1 is gone: the reference stays unresolved
  TSwapper::Current = nullptr;
}

namespace {

rtl::TNameTable AlignNames() {
  // Built once, on first use, and copied out on each call.
  static const rtl::TNameTable names = rtl::MakeNames({"alNone", "alTop"});
  return names;
}
// The enumerators follow the order of the name table, so alNone has index 0 and matches "alNone".
enum TAlign { alNone, alTop };

// The example of the class-description header, as written there.
class TBox : public rtl::TComponent {
  STENDAR_CLASS(TBox, rtl::TComponent)
 public:
  using TComponent::TComponent;
  int32_t FWidth = 0;
  bool FVisible = true;
  std::string FCaption, FHint;
  TAlign FAlign = alNone;
  rtl::TColor FColor = rtl::clBtnFace;
  // Sets counts calls to SetWidth, which shows whether the reader writes Width through the setter.
  int Sets = 0;
  void SetWidth(int32_t v) {
    FWidth = v;
    ++Sets;
  }
  // HasHint is Hint's Stored predicate: Hint is written only when it is not "-".
  bool HasHint() const { return FHint != "-"; }
};

STENDAR_DEFINE_CLASS(TBox, rtl::TComponent) {
  return std::move(decl)
      .Integer("Width", {&TBox::FWidth, &TBox::SetWidth})  // no default: always written
      .Boolean("Visible", &TBox::FVisible, true)           // default True
      .String("Caption", &TBox::FCaption)                  // left out when empty
      .Enumeration("Align", &TBox::FAlign, AlignNames(), alNone)
      .Colour("Color", &TBox::FColor, rtl::clBtnFace)
      .String("Hint", &TBox::FHint)
      .Stored(&TBox::HasHint);
}

}  // namespace

TEST(ComponentModel, TheDocumentedDeclarationWorks) {
  TBox box(nullptr);
  box.SetName("B");
  box.FHint = "-";
  // Only Width is written: Visible, Align and Color hold their defaults, Caption is empty and Hint
  // is "-".
  EXPECT_EQ(ds::ComponentToText(&box), "object B: TBox\r\n  Width = 0\r\nend\r\n");
  box.FHint = "tip";
  box.FAlign = alTop;
  ds::StringsToComponent(&box, {"object B: TBox", "  Width = 3", "  Color = clRed", "end"}, false);
  // The reader goes through the setter exactly once. Hint and Align keep the values set before the
  // read, because the text does not mention them.
  EXPECT_EQ(box.Sets, 1);
  EXPECT_EQ(box.FColor, rtl::clRed);
  EXPECT_EQ(ds::ComponentToText(&box),
            "object B: TBox\r\n  Width = 3\r\n  Align = alTop\r\n  Color = clRed\r\n"
            "  Hint = 'tip'\r\nend\r\n");
}
