// Apps made mostly of data actions (save, search, operation, compare, hold,
// time, sound, print, sub, image): component text converted to terminal
// text (read + SaveToStrings), the same per class against the screen
// action, and renaming an action or a column across a large document.
// Run: build/release/bench/bench_data_actions (release preset).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "appfile/QuillonFile.h"
#include "appfile/actions/OperationCompare.h"
#include "appfile/actions/SaveSearch.h"
#include "appfile/actions/Screen.h"
#include "appfile/actions/SimpleActions.h"
#include "lib/dsDfmUtils.h"

using namespace appfile;

namespace {

// One action of kind k (0 the screen, 1 to 10 the data actions), filled the
// way a designer fills it; i numbers it within the app.
TQuillonAction* MakeAction(int k, int i) {
  const std::string n = std::to_string(i);
  const std::string table = "T" + std::to_string(i / 100);
  TQuillonAction* a = nullptr;
  switch (k) {
    case 0: {
      auto* s = new TActionScreen(nullptr);
      s->Width = 240;
      s->Height = 320;
      s->BackgroundImage = "bg" + n + ".png";
      a = s;
      break;
    }
    case 1: {
      auto* s = new TActionSave(nullptr);
      s->TableName = table;
      s->ActionValue = "Search" + n + ".Price";
      s->GoToError = "Beep" + n;
      for (const char* c : {"Code", "Name", "Qty", "Price"}) {
        TQlxField* f = s->Fields.Add();
        f->Enabled = true;
        f->DisplayName = c;
        f->ActionName = "Input" + n + ".Text";
        f->LocalName = c;
      }
      a = s;
      break;
    }
    case 2: {
      auto* s = new TActionSearch(nullptr);
      s->TableName = table;
      s->SearchFields = {"Code"};
      s->GoToTrue = "Found" + n;
      s->GoToFalse = "Missing" + n;
      s->UseActionValue = true;
      s->ActionValue = "Scan" + n + ".Text";
      for (const char* c : {"Code", "Name", "Price"}) {
        TQlxField* f = s->Fields.Add();
        f->Enabled = true;
        f->DisplayName = c;
        f->LocalName = c;
      }
      a = s;
      break;
    }
    case 3: {
      auto* o = new TActionOperation(nullptr);
      o->Operation = otMath;
      o->Operator1 = "*";
      o->UseActionValue1 = true;
      o->ActionValue1 = table + ".Price";
      o->StaticValue2 = "2";
      o->SendResultTo = "Total" + n;
      a = o;
      break;
    }
    case 4: {
      auto* c = new TActionCompare(nullptr);
      c->UseActionValue1 = true;
      c->ActionValue1 = table + ".Qty";
      c->StaticValue2 = "10";
      c->CompareNumeric = true;
      c->NumericOperator = ">";
      c->GoToTrue = "Many" + n;
      c->GoToFalse = "Few" + n;
      a = c;
      break;
    }
    case 5:
      a = new TActionHold(nullptr);
      break;
    case 6: {
      auto* t = new TActionTime(nullptr);
      t->Format = "yyyy-mm-dd hh:nn:ss";
      t->Utc = true;
      a = t;
      break;
    }
    case 7: {
      auto* s = new TActionSound(nullptr);
      s->SoundType = stTextToSpeech;
      s->ActionValue = "Input" + n + ".Text";
      a = s;
      break;
    }
    case 8: {
      auto* p = new TActionPrint(nullptr);
      p->LabelName = "box.lbl";
      for (const char* tag : {"Name", "Price", "Code"}) {
        TPrintTag* t = p->Tags.Add();
        t->Enabled = true;
        t->TagName = tag;
        t->ActionValue = "Search" + n + "." + tag;
      }
      a = p;
      break;
    }
    case 9: {
      auto* s = new TActionSub(nullptr);
      for (const char* name : {"Timer1", "Net1"}) {
        TTriggerProp* t = s->Triggers.Add();
        t->Name = name;
        t->Activate = true;
      }
      a = s;
      break;
    }
    default: {
      auto* im = new TActionImage(nullptr);
      im->Photo = true;
      im->Extension = "jpg";
      im->StaticValue = "photo" + n + ".jpg";
      im->Width = 800;
      a = im;
      break;
    }
  }
  a->SetActionName(a->BaseName().substr(0, 4) + n);
  a->SetActionId(a->BaseName() + n);
  return a;
}

// An app of count actions; kind(i) picks each action's class.
std::unique_ptr<TQuillonFile> MakeApp(int count, const std::function<int(int)>& kind) {
  auto doc = std::make_unique<TQuillonFile>(nullptr);
  TPrintLabel* label = doc->Labels.Add();
  label->FileName = "box.lbl";
  label->ComPort = "COM1";
  for (int i = 0; i < count; ++i) {
    TQuillonAction* a = MakeAction(kind(i), i);
    // Named components, as a designer's file has them.
    a->SetName("A" + std::to_string(i));
    doc->AddAction(a);
  }
  return doc;
}

std::vector<std::string> ComponentText(TQuillonFile& doc) {
  std::vector<std::string> text;
  doc.SaveToStrings(text, ".qlxx", false);
  return text;
}

size_t Bytes(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.size() + 2;
  return n;
}

void Convert(benchmark::State& state, const std::vector<std::string>& text, int actions) {
  RegisterQuillonClasses();
  for (auto _ : state) {
    TQuillonFile doc(nullptr);
    ds::StringsToComponent(&doc, text, false);
    std::vector<std::string> out;
    doc.SaveToStrings(out, ".qlxxxx", false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(text)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * actions);
}

// 1,000 actions: a screen every tenth, the data actions in turn between.
void BM_ConvertDataActionsApp(benchmark::State& state) {
  static const std::vector<std::string> text = [] {
    auto doc = MakeApp(1000, [](int i) { return i % 10 == 0 ? 0 : 1 + i % 10; });
    return ComponentText(*doc);
  }();
  Convert(state, text, 1000);
}
BENCHMARK(BM_ConvertDataActionsApp)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 actions of one class (0 the screen): items/s is actions per second,
// to be compared with the screen's.
void BM_ConvertOneClass(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  auto doc = MakeApp(1000, [k](int) { return k; });
  const std::vector<std::string> text = ComponentText(*doc);
  state.SetLabel(doc->GetAction(0)->ClassName());
  Convert(state, text, 1000);
}
BENCHMARK(BM_ConvertOneClass)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The terminal text alone (SaveToStrings) of 1,000 actions of one class.
void BM_WriteOneClass(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  auto doc = MakeApp(1000, [k](int) { return k; });
  state.SetLabel(doc->GetAction(0)->ClassName());
  for (auto _ : state) {
    std::vector<std::string> out;
    doc->SaveToStrings(out, ".qlxxxx", false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_WriteOneClass)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Renaming across n actions; each rename is undone outside the timing.
std::unique_ptr<TQuillonFile> RenameApp(int n) {
  return MakeApp(n, [](int i) { return 1 + i % 10; });
}

void BM_RenameAction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto doc = RenameApp(n);
  const std::string name = doc->GetAction(n / 2)->ActionName();
  for (auto _ : state) {
    doc->RenameAction(name, "Renamed");
    doc->RenameAction("Renamed", name);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RenameAction)->RangeMultiplier(2)->Range(1250, 10000)->Complexity(benchmark::oN);

void BM_RenameColumn(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto doc = RenameApp(n);
  for (auto _ : state) {
    doc->RenameColumn("T0", "Price", "Cost");
    doc->RenameColumn("T0", "Cost", "Price");
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RenameColumn)->RangeMultiplier(2)->Range(1250, 10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
