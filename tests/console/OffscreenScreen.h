#pragma once
// Runs a QtTest object on the offscreen platform with one screen of a given
// size and no window frames, unless another platform was asked for.

#include <QApplication>
#include <QTest>
#include <string>

#include "tests/support/TempDir.h"

namespace console_test {

template <class TTest>
int RunOnScreen(int argc, char* argv[], int Width, int Height) {
  testing_support::TempDir config;
  const std::string file = config.Write(
      "screen.json",
      std::string(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,)") +
          R"( "screens": [{"name": "screen", "x": 0, "y": 0, "width": )" + std::to_string(Width) +
          R"(, "height": )" + std::to_string(Height) +
          R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() || qgetenv("QT_QPA_PLATFORM") == "offscreen") {
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString("offscreen:configfile=" + file));
  }
  QApplication app(argc, argv);
  TTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace console_test
