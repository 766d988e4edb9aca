// The table of colour names.
#include "platform/component/ComponentColors.h"

#include "platform/rtl/Rtl.h"

namespace rtl {
namespace {

// One entry pairs a colour value with its identifier. Both lookups scan the same table, so an
// entry added here is both printed and parsed.
struct ColorName {
  TColor value;
  const char* name;
};

// The table is scanned front to back and the first match wins. If two entries ever shared a value,
// ColorToIdent would give the earlier name.
constexpr ColorName kColors[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
};

}  // namespace

// This is a linear search. The returned view points at a string literal, so it stays valid for the
// life of the program. A value with no entry, such as a plain red/green/blue colour, gives
// nullopt.
std::optional<std::string_view> ColorToIdent(TColor color) {
  for (const ColorName& c : kColors)
    if (c.value == color) return std::string_view(c.name);
  return std::nullopt;
}

// Names are compared with SameText. An identifier with no entry gives nullopt, and no default
// colour, so the caller chooses the fallback.
std::optional<TColor> IdentToColor(std::string_view ident) {
  for (const ColorName& c : kColors)
    if (SameText(c.name, ident)) return c.value;
  return std::nullopt;
}

}  // namespace rtl
