// The screen action.
#include "appfile/actions/Screen.h"

#include <utility>

#include "appfile/ClassRegistry.h"

namespace appfile {

STENDAR_DEFINE_CLASS(TActionScreen, TQuillonAction) {
  using S = TActionScreen;
  return std::move(decl)
      .String("BackgroundImage", &S::BackgroundImage)
      .Boolean("UseBackgroundImageAction", &S::UseBackgroundImageAction, false)
      .String("BackgroundImageAction", &S::BackgroundImageAction)
      .Boolean("NewScreen", &S::NewScreen, false)
      .Boolean("NewQlx", &S::NewQlx, false)
      .String("QlxFile", &S::QlxFile)
      .Boolean("FreeEdits", &S::FreeEdits)
      .Boolean("ClearData", &S::ClearData, false)
      .Boolean("ClearCache", &S::ClearCache, false)
      .Boolean("StartProgramPath", &S::StartProgramPath, false)
      .String("ProgramPath", &S::ProgramPath)
      .Boolean("Split", &S::Split, false)
      .Integer("Left", &S::Left, 0)
      .Integer("Top", &S::Top, 0)
      .Integer("Width", &S::Width, 0)
      .Integer("Height", &S::Height, 0);
}

// $0149 holds Height and $0150 holds Width, the reverse of their order in the field list.
QUILLON_DEFINE_LINE(TActionScreen, "Newscreen ") {
  using S = TActionScreen;
  return std::move(decl)
      .Boolean("$0001", &S::NewScreen)
      .Boolean("$0002", &S::NewQlx)
      .Boolean("$0003", &S::StartProgramPath)
      .Text("$0004", &S::QlxFile)
      .Text("$0005", &S::ProgramPath)
      .Boolean("$0006", &S::ClearData)
      .Boolean("$0007", &S::ClearCache)
      .Boolean("$0130", &S::FreeEdits)
      .Text("$0128", &S::BackgroundImage)
      .Boolean("$0226", &S::UseBackgroundImageAction)
      .Text("$0227", &S::BackgroundImageAction)
      .Boolean("$0146", &S::Split)
      .Integer("$0147", &S::Left)
      .Integer("$0148", &S::Top)
      .Integer("$0149", &S::Height)
      .Integer("$0150", &S::Width)
      .Read("$0128")
      .Read("$0227")
      .Read("$0004")
      .Read("$0005")
      .Read("$0226")
      .Read("$0001")
      .Read("$0002")
      .Read("$0130")
      .Read("$0006")
      .Read("$0007")
      .Read("$0003")
      .Read("$0146")
      .Read("$0147", 0)
      .Read("$0148", 0)
      .Read("$0149", [](const S& s) { return s.DocumentHeight(); })
      .Read("$0150", [](const S& s) { return s.DocumentWidth(); });
}

QUILLON_REGISTER_CLASS(TActionScreen, 6)

void TActionScreen::InitNew() {
  // The base initialisation runs first, so the geometry set below overrides whatever it sets.
  TQuillonAction::InitNew();
  Left = 0;
  Top = 0;
  Width = DocumentWidth();
  Height = DocumentHeight();
}

TActionScreen::~TActionScreen() {
  // FViews is emptied before any panel is told, so a panel that calls RemoveView from ScreenGone
  // never changes the vector being walked.
  for (TScreenView* view : std::exchange(FViews, {})) view->ScreenGone(this);
}

void TActionScreen::InvalidateScreen() const {
  if (TScreenView* view = VisibleScreen()) view->InvalidateScreen();
}

void TActionScreen::AddView(TScreenView* v) {
  // Removing first keeps each panel in the list once and moves it to the end, where VisibleScreen
  // finds it.
  RemoveView(v);
  FViews.push_back(v);
}

// Removes every copy of the pointer; a panel that was never recorded changes nothing.
void TActionScreen::RemoveView(const TScreenView* v) { std::erase(FViews, v); }

}  // namespace appfile
