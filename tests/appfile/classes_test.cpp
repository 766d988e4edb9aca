// Every registered action and trigger class: its word matches the class's
// answer, and a line written from filled properties reads back into a new
// object that writes the same line (Write -> Init -> Write).
#include <gtest/gtest.h>

#include <memory>

#include "appfile/QuillonFile.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Gives every published scalar property of obj a value other than its
// initial one (texts become "v" and the property's name).
void Fill(rtl::TPersistent& obj) {
  for (const rtl::TPropInfo* p : obj.ClassInfo().Properties()) {
    if (!p->HasSetter || p->Name == "Name" || p->Name == "Tag") continue;
    switch (p->Kind) {
      case rtl::TPropKind::String:
        p->SetStr(obj, "v" + p->Name);
        break;
      case rtl::TPropKind::Boolean:
        p->SetOrd(obj, p->GetOrd(obj) ? 0 : 1);
        break;
      case rtl::TPropKind::Integer:
        p->SetOrd(obj, std::min<int64_t>(p->Max, 7));
        break;
      case rtl::TPropKind::Enumeration:
        p->SetOrd(obj, p->Max);
        break;
      case rtl::TPropKind::Colour:
        p->SetOrd(obj, 0x123456);
        break;
      case rtl::TPropKind::Float:
        p->SetFloat(obj, 0.5);
        break;
      case rtl::TPropKind::Char:
        p->SetOrd(obj, u';');
        break;
      default:
        break;
    }
  }
}

struct Made {
  std::unique_ptr<rtl::TComponent> object;
  TQuillonAction* action = nullptr;
  TQuillonTrigger* trigger = nullptr;
  std::string Write() const { return action ? action->Write() : trigger->Write(); }
  void Init(const TStrings& items) {
    if (action)
      action->Init(items);
    else
      trigger->Init(items);
  }
};

Made Make(const TQuillonClassEntry& e) {
  Made m;
  m.object.reset(e.Class->CreateComponent(nullptr));
  m.action = dynamic_cast<TQuillonAction*>(m.object.get());
  m.trigger = dynamic_cast<TQuillonTrigger*>(m.object.get());
  return m;
}

TEST(EveryClass, WordsAndRoundTrips) {
  RegisterQuillonClasses();
  int lined = 0;
  for (const TQuillonClassEntry& e : QuillonClasses()) {
    SCOPED_TRACE(e.Class->Name());
    ASSERT_TRUE(e.Class->CanCreateComponent());
    if (!e.IsAction && !e.IsTrigger) continue;
    ASSERT_NE(e.Line, nullptr);
    Made m = Make(e);
    if (m.action) {
      EXPECT_EQ(m.action->BaseName(), e.Line->Word());
      EXPECT_GE(m.action->GetImageIndex(), 0);
    }
    if (e.Line->Word().empty()) continue;  // a kept line, written as read
    // Each operation kind reads back only its own items; the kinds have
    // their own round trips (operation_compare_test).
    if (e.Class->Name() == "TActionOperation") continue;
    ++lined;
    Fill(*m.object);
    const std::string line = m.Write();
    EXPECT_EQ(line.find('\n'), std::string::npos);

    Made back = Make(e);
    if (back.action) {
      back.action->SetActionName(m.action->ActionName());
      back.action->SetActionId(m.action->ActionId());
    } else {
      back.trigger->SetTriggerName(m.trigger->TriggerName());
    }
    back.Init(SplitItemLine(line));
    EXPECT_EQ(back.Write(), line);
    if (back.trigger) {
      EXPECT_EQ(line.substr(0, line.find('|', line.find('|') + 1) + 1),
                "vTriggerName|" + e.Line->Word() + "|");
    }
  }
  EXPECT_GE(lined, 7);
}

}  // namespace
