// The visible action bases.
#include "appfile/actions/VisibleAction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace appfile {

// Built once, on first call; the names follow the TAnchor enumerators in order, so each name sits
// at its enumerator's position.
rtl::TNameTable AnchorNames() {
  static const rtl::TNameTable names =
      rtl::MakeNames({"anCenter", "anTopLeft", "anLeft", "anBottomLeft", "anTop", "anBottom",
                      "anTopRight", "anRight", "anBiottomRight"});
  return names;
}

// Built once, on first call, holding the three names in the order given.
rtl::TNameTable AlignmentNames() {
  static const rtl::TNameTable names =
      rtl::MakeNames({"taLeftJustify", "taRightJustify", "taCenter"});
  return names;
}

// --- visible action -----------------------------------------------------------

STENDAR_DEFINE_CLASS(TQuillonVisibleAction, TQuillonAction) {
  using V = TQuillonVisibleAction;
  // Transparent goes through its getter and setter, so a loaded value that differs from the
  // current one also calls InvalidateVisibleControl.
  return std::move(decl)
      .Integer("Left", &V::Left)
      .Integer("Top", &V::Top)
      .Integer("Width", &V::Width)
      .Integer("Height", &V::Height)
      .Boolean("Transparent", {&V::Transparent, &V::SetTransparent});
}

void TQuillonVisibleAction::SetTransparent(bool Value) {
  // The early return keeps an unchanged value from repainting the control.
  if (Value == FTransparent) return;
  FTransparent = Value;
  InvalidateVisibleControl();
}

int32_t TQuillonVisibleAction::Scaled(int32_t value, double factor) {
  // nearbyint rounds in the current rounding mode, by default to nearest with halves to even: 5
  // times 0.5 gives 2 and 7 times 0.5 gives 4.
  const double r = std::nearbyint(static_cast<double>(value) * factor);
  // A NaN factor makes the product NaN, which becomes 0. An infinite factor is clamped instead, so
  // 10 times infinity gives the int32 maximum.
  if (std::isnan(r)) return 0;
  // The clamp comes before the cast because converting an out-of-range double to int32_t is
  // undefined behaviour.
  return static_cast<int32_t>(std::clamp(r, double{std::numeric_limits<int32_t>::min()},
                                         double{std::numeric_limits<int32_t>::max()}));
}

void TQuillonVisibleAction::Resize(double factX, double factY) {
  Left = Scaled(Left, factX);
  Top = Scaled(Top, factY);
  Width = Scaled(Width, factX);
  Height = Scaled(Height, factY);
}

const TTerminalLine& TQuillonVisibleAction::PlaceItems() {
  using V = TQuillonVisibleAction;
  // The declared items and the Read calls are separate sequences. Height comes before Width among
  // the items, but the reads take Width before Height. The static local is built once, on first
  // use.
  static const TTerminalLine line = TLineDecl<V>("")
                                        .Integer("$0001", &V::Left)
                                        .Integer("$0002", &V::Top)
                                        .Integer("$0003", &V::Height)
                                        .Integer("$0004", &V::Width)
                                        .Read("$0001", -1)
                                        .Read("$0002", -1)
                                        .Read("$0004", -1)
                                        .Read("$0003", -1);
  return line;
}

const TTerminalLine& TQuillonVisibleAction::TransparentItem() {
  using V = TQuillonVisibleAction;
  // Uses the same getter and setter pair as the published property, so reading this item repaints
  // the control when the value changes.
  static const TTerminalLine line =
      TLineDecl<V>("").Boolean("$0127", {&V::Transparent, &V::SetTransparent});
  return line;
}

const TTerminalLine& TQuillonVisibleAction::LayoutItems() {
  using V = TQuillonVisibleAction;
  // The bound anBiottomRight + 1 admits exactly the nine TAnchor values. KeepAspect is read before
  // Anchor.
  static const TTerminalLine line = TLineDecl<V>("")
                                        .Boolean("$0187", &V::KeepAspect)
                                        .Enumeration("$0188", &V::Anchor, anBiottomRight + 1)
                                        .Read("$0187")
                                        .Read("$0188");
  return line;
}

// --- text-bearing action ----------------------------------------------------------

STENDAR_DEFINE_CLASS(TQuillonTextAction, TQuillonVisibleAction) { return std::move(decl); }

void TQuillonTextAction::SetTextName(const std::string& Value) {
  // After this call TextName() never returns "Default". Any other string, the empty one included,
  // is stored as given.
  FTextName = Value == "Default" ? std::string() : Value;
}

void TQuillonTextAction::ChangeColor(rtl::TColor oldColor, rtl::TColor newColor) {
  // The base runs first. Each colour is then compared with oldColor on its own, so both change
  // when both match.
  TQuillonVisibleAction::ChangeColor(oldColor, newColor);
  if (TextColor == oldColor) TextColor = newColor;
  if (Color == oldColor) Color = newColor;
}

const TTerminalLine& TQuillonTextAction::StyleItems() {
  using T = TQuillonTextAction;
  // The reads take Color and TextColor before TextSize, which is not the declared order.
  static const TTerminalLine line = TLineDecl<T>("")
                                        .Colour("$0005", &T::Color)
                                        .Integer("$0006", &T::TextSize)
                                        .Text("$0182", {&T::TextName, &T::SetTextName})
                                        .Boolean("$0007", &T::TextBold)
                                        .Colour("$0008", &T::TextColor)
                                        .Read("$0005")
                                        .Read("$0008")
                                        .Read("$0006", -1)
                                        .Read("$0182")
                                        .Read("$0007");
  return line;
}

const TTerminalLine& TQuillonTextAction::AlignmentItem() {
  using T = TQuillonTextAction;
  // Alignment is written as an integer, not by name.
  static const TTerminalLine line = TLineDecl<T>("").Integer("$0080", &T::Alignment);
  return line;
}

void TQuillonTextAction::ReadAlignment(const TStrings& items, TAlignment fallback) {
  // A missing item gives -1, which IntToAlignment maps to fallback like any other number that
  // names no alignment.
  Alignment = IntToAlignment(AsInteger("$0080", items, -1), fallback);
}

}  // namespace appfile
