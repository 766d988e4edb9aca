#include <gtest/gtest.h>

#include <QWidget>

#include "lib/dsIniUtils.h"
#include "lib/gui/dsIniUtilsForms.h"
#include "tests/support/TempDir.h"

using namespace ds;
using testing_support::TempDir;

namespace {
const QSize kScreen(1920, 1080);

std::string Geometry(const QWidget& w) {
  const QRect r = w.geometry();
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height()) + (w.isMaximized() ? " max" : "");
}
}  // namespace

TEST(FormPlacement, GetOfANormalWindow) {
  QWidget w;
  w.setGeometry(100, 50, 800, 600);
  EXPECT_EQ(GetFormPlacement(&w), "100|50|900|650|0");
  w.setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(GetFormPlacement(&w).substr(GetFormPlacement(&w).size() - 2), "|1");
  // Minimized from maximized: the show state is minimized, not maximized.
  w.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
  EXPECT_EQ(GetFormPlacement(&w).substr(GetFormPlacement(&w).size() - 2), "|0");
}

TEST(FormPlacement, SetAppliesFieldsUntilOneIsMissing) {
  // Every case starts from a window at 300,200 of size 400 x 300.
  struct Case {
    const char* text;
    const char* geometry;
  } cases[] = {
      {"10;20;810;620;1", "10,20 800x600 max"},
      {"10|20|810|620|0", "10,20 800x600"},
      {"0|0|800|600|0", "300,200 500x400"},  // 0 is not applied; sizes from current
      {"100|200", "100,200 400x300"},        // second field has no "|" after it
      {"10|20|810|620", "10,20 800x300"},    // no flag: height not applied
      {"", "300,200 400x300"},
      {"x|20|810|620|0", "300,200 400x300"},
      {"5000|20|810|620|0", "300,20 510x600"},    // Left beyond the screen
      {"10|20|5000|620|1", "10,20 400x600 max"},  // Width beyond the screen
      {"-1650|-8|1930|1048|1", "300,200 1630x848 max"},
      {"10|20|810|620|2", "10,20 800x600"},
      {"10|20|810||0", "10,20 800x300"},            // empty field ends the reading
      {" 10| 20|$32A|620|1", "10,20 800x600 max"},  // the platform's integer text
      {" 10 |20|810|620|0", "300,200 400x300"},     // no blank after a number
  };
  for (const auto& c : cases) {
    QWidget w;
    w.setGeometry(300, 200, 400, 300);
    SetFormPlacement(&w, c.text, kScreen);
    EXPECT_EQ(Geometry(w), c.geometry) << c.text;
  }
}

TEST(FormPlacement, SaveAndLoadThroughTheIniFile) {
  TempDir tmp;
  const std::string ini = tmp / "Varnek4.ini";
  QWidget saved;
  saved.setObjectName("VarnekForm");
  saved.setGeometry(120, 80, 900, 600);
  ASSERT_TRUE(SaveFormPlacement(&saved, ini));
  EXPECT_EQ(IniReadString(ini, "FormPlacement", "VarnekForm", ""), "120|80|1020|680|0");

  QWidget loaded;
  loaded.setObjectName("VarnekForm");
  loaded.setGeometry(1, 1, 100, 100);
  SetFormPlacement(&loaded, IniReadString(ini, "FormPlacement", "VarnekForm", ""), kScreen);
  EXPECT_EQ(Geometry(loaded), "120,80 900x600");

  // The primary screen decides the ranges; a placement that fits any screen loads.
  QWidget small;
  small.setObjectName("VarnekForm");
  small.setGeometry(1, 1, 100, 100);
  IniWriteString(ini, "FormPlacement", "VarnekForm", "10|20|210|170|0");
  LoadFormPlacement(&small, ini);
  EXPECT_EQ(Geometry(small), "10,20 200x150");

  QWidget other;
  other.setObjectName("Other");
  other.setGeometry(5, 6, 70, 80);
  LoadFormPlacement(&other, ini);  // no value: nothing changes
  EXPECT_EQ(Geometry(other), "5,6 70x80");
}
