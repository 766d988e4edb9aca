#pragma once
// The screen action: opens a new screen of the app; the actions after it,
// up to the next screen action, belong to it. Carries the screen's
// background, place, size and flags for the terminal.

#include <string>
#include <vector>

#include "appfile/QuillonAction.h"

namespace appfile {

class TActionScreen;

// What a design-time panel that shows a screen offers the model.
class TScreenView {
 public:
  virtual ~TScreenView() = default;
  virtual void InvalidateScreen() = 0;
  // The shown screen action is being freed: the panel forgets it.
  virtual void ScreenGone(const TActionScreen* Screen) = 0;
};

class TActionScreen : public TQuillonAction {
  STENDAR_CLASS(TActionScreen, TQuillonAction)
  QUILLON_LINE(TActionScreen)

 public:
  using TQuillonAction::TQuillonAction;
  // Tells the panel that shows it, so that the panel never reaches it again.
  ~TActionScreen() override;

  int GetImageIndex() const override { return 5; }
  // Left 0, Top 0, and the size of the action's document (240 x 320 when
  // it belongs to none).
  void InitNew() override;

  // Asks the panel recorded last to repaint; nothing without one.
  void InvalidateScreen() const;
  // The panel that recorded itself last among those still showing this
  // screen; nullptr when none does.
  TScreenView* VisibleScreen() const { return FViews.empty() ? nullptr : FViews.back(); }
  // A panel records itself when it shows this screen and forgets itself when
  // it shows another one or is freed. Every recorded panel (not owned) is
  // told when this screen is freed.
  void AddView(TScreenView* v);
  void RemoveView(const TScreenView* v);
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool v) { FCollapsed = v; }

  std::string BackgroundImage;
  bool NewScreen = false;
  bool NewQlx = false;
  std::string QlxFile;
  bool FreeEdits = false;
  bool ClearData = false;
  bool ClearCache = false;
  std::string ProgramPath;
  bool StartProgramPath = false;
  bool Split = false;
  int32_t Width = 0;
  int32_t Top = 0;
  int32_t Height = 0;
  int32_t Left = 0;
  std::string BackgroundImageAction;
  bool UseBackgroundImageAction = false;

 private:
  bool FCollapsed = false;
  std::vector<TScreenView*> FViews;  // every panel showing this screen, last recorded last
};

}  // namespace appfile
