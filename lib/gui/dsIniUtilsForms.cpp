// Window placement to and from the console's ini file.

#include "lib/gui/dsIniUtilsForms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "lib/dsIniUtils.h"
#include "platform/rtl/Rtl.h"

namespace ds {

namespace {

// The section shared by LoadFormPlacement and SaveFormPlacement.
constexpr const char* kSection = "FormPlacement";

QSize PrimaryScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A default QSize has width and height -1, so no range check in SetFormPlacement passes and only
  // the maximized flag can take effect.
  return screen != nullptr ? screen->size() : QSize();
}

}  // namespace

std::string GetFormPlacement(const QWidget* Form) {
  const QRect r = Form->geometry();
  // Right and bottom are left plus width and top plus height: x 120 and width 900 give 1020.
  return rtl::IntToStr(r.x()) + "|" + rtl::IntToStr(r.y()) + "|" +
         rtl::IntToStr(r.x() + r.width()) + "|" + rtl::IntToStr(r.y() + r.height()) + "|" +
         (Form->isMaximized() && !Form->isMinimized() ? "1" : "0");
}

void SetFormPlacement(QWidget* Form, const std::string& Text) {
  SetFormPlacement(Form, Text, PrimaryScreenSize());
}

void SetFormPlacement(QWidget* Form, const std::string& Text, QSize Screen) {
  if (Text.empty()) return;
  std::string rest = Text;
  for (char& c : rest) {
    if (c == ';') c = '|';
  }
  // The text before the next "|"; a field no "|" follows counts as missing.
  auto nextField = [&rest](int32_t& value) {
    const size_t bar = rest.find('|');
    // A field that is not an integer ends the reading like a missing one.
    if (bar == std::string::npos || !rtl::TryStrToInt(rest.substr(0, bar), value)) return false;
    rest.erase(0, bar + 1);
    return true;
  };
  const int sw = Screen.width(), sh = Screen.height();
  // The inner rectangle, as GetFormPlacement reads it; applied on every way out.
  QRect r = Form->geometry();
  // The destructor sets the changed rectangle on every return, so the fields read before a bad one
  // are kept.
  struct Apply {
    QWidget* form;
    const QRect& rect;
    ~Apply() {
      if (rect != form->geometry()) form->setGeometry(rect);
    }
  } apply{Form, r};
  int32_t v;
  if (!nextField(v)) return;
  if (v > 0 && v < sw) r.moveLeft(v);
  if (!nextField(v)) return;
  if (v > 0 && v < sh) r.moveTop(v);
  if (!nextField(v)) return;
  // The width is taken from the possibly moved left: "120|80|1020|680" with left 120 applied gives
  // width 900. The 64-bit difference cannot overflow.
  const int64_t width = int64_t{v} - r.x();
  if (width > 0 && width < sw) r.setWidth(static_cast<int>(width));
  if (!nextField(v)) return;
  const int64_t height = int64_t{v} - r.y();
  if (height > 0 && height < sh) r.setHeight(static_cast<int>(height));
  // The flag has no "|" after it, so it is read from the rest directly. The geometry is set before
  // maximizing so that the stored rectangle becomes the normal geometry.
  if (rtl::TryStrToInt(rest, v) && v == 1) {
    Form->setGeometry(r);
    Form->setWindowState(Form->windowState() | Qt::WindowMaximized);
  }
}

void LoadFormPlacement(QWidget* Form, const std::string& IniFile) {
  SetFormPlacement(Form, IniReadString(IniFile, kSection, Form->objectName().toStdString(), ""));
}

bool SaveFormPlacement(const QWidget* Form, const std::string& IniFile) {
  return IniWriteString(IniFile, kSection, Form->objectName().toStdString(),
                        GetFormPlacement(Form));
}

}  // namespace ds
