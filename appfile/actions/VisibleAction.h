#pragma once
// The base of the actions that put a control on a terminal screen (button,
// text, input, output, table): the control's place and size, transparency
// and layout settings, the items every visible line shares, and resizing.
// TQuillonTextAction adds what the four text-bearing controls share: their
// colours, typeface and alignment.
//
// A visible action belongs to its document's thread.

#include <cstdint>
#include <string>
#include <utility>

#include "appfile/QuillonAction.h"
#include "appfile/UnitRoutines.h"

namespace appfile {

enum TAnchor : uint8_t {
  anCenter,
  anTopLeft,
  anLeft,
  anBottomLeft,
  anTop,
  anBottom,
  anTopRight,
  anRight,
  anBiottomRight
};

// Names of the enumerations as the component text spells them.
rtl::TNameTable AnchorNames();
rtl::TNameTable AlignmentNames();

class TQuillonVisibleAction : public TQuillonAction {
  STENDAR_CLASS(TQuillonVisibleAction, TQuillonAction)

 public:
  using TQuillonAction::TQuillonAction;

  bool Transparent() const { return FTransparent; }
  // Calls InvalidateVisibleControl when the value changes.
  void SetTransparent(bool Value);
  // The hook through which a designer repaints the action's control.
  virtual void InvalidateVisibleControl() {}

  // Left and Width times factX, Top and Height times factY, each rounded to
  // the nearest integer (halves to the even one).
  void Resize(double factX, double factY) override;

  int32_t Width = 0;
  int32_t Top = 0;
  int32_t Height = 0;
  int32_t Left = 0;
  bool KeepAspect = false;
  TAnchor Anchor = anCenter;

 protected:
  // Items the visible lines share, to be included in a class's line:
  // "$0001" Left, "$0002" Top, "$0003" Height, "$0004" Width, read
  // "$0001", "$0002", "$0004", "$0003" (a bad number raises) ...
  static const TTerminalLine& PlaceItems();
  // ... "$0127" Transparent ...
  static const TTerminalLine& TransparentItem();
  // ... and "$0187" KeepAspect, "$0188" Anchor, read in that order.
  static const TTerminalLine& LayoutItems();
  // Publishes "KeepAspect" (default False) and "Anchor" (default anCenter).
  template <class C, class B>
  static rtl::TClassDecl<C, B>&& PublishLayout(rtl::TClassDecl<C, B>& decl) {
    return std::move(decl)
        .Boolean("KeepAspect", &C::KeepAspect, false)
        .Enumeration("Anchor", &C::Anchor, AnchorNames(), anCenter);
  }
  // The product rounded as Resize rounds, within the 32-bit range.
  static int32_t Scaled(int32_t value, double factor);

 private:
  bool FTransparent = false;
};

// The button, text, input and output actions.
class TQuillonTextAction : public TQuillonVisibleAction {
  STENDAR_CLASS(TQuillonTextAction, TQuillonVisibleAction)

 public:
  using TQuillonVisibleAction::TQuillonVisibleAction;

  const std::string& TextName() const { return FTextName; }
  // "Default" is stored as empty text.
  void SetTextName(const std::string& Value);
  // TextColor, then Color, become newColor when they equal oldColor.
  void ChangeColor(rtl::TColor oldColor, rtl::TColor newColor) override;

  rtl::TColor TextColor = 0;
  rtl::TColor Color = 0;
  int32_t TextSize = 0;
  bool TextBold = false;
  TAlignment Alignment = taLeftJustify;

 protected:
  // "$0005" Color, "$0006" TextSize, "$0182" TextName, "$0007" TextBold,
  // "$0008" TextColor; read "$0005", "$0008", "$0006" (a bad number
  // raises), "$0182", "$0007".
  static const TTerminalLine& StyleItems();
  // Publishes "TextName", "TextBold", "TextColor", "TextSize", in this order.
  template <class C, class B>
  static rtl::TClassDecl<C, B>&& PublishTextStyle(rtl::TClassDecl<C, B>& decl) {
    return std::move(decl)
        .String("TextName", {&C::TextName, &C::SetTextName})
        .Boolean("TextBold", &C::TextBold)
        .Colour("TextColor", &C::TextColor)
        .Integer("TextSize", &C::TextSize);
  }
  // "$0080" Alignment.
  static const TTerminalLine& AlignmentItem();
  // Alignment from "$0080": a number that names no alignment, or no item,
  // gives fallback; a value that is not a number raises.
  void ReadAlignment(const TStrings& items, TAlignment fallback);

 private:
  std::string FTextName;
};

}  // namespace appfile
