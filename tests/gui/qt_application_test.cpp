// One QApplication for the whole GUI test program (offscreen unless told otherwise).

#include <gtest/gtest.h>

#include <QApplication>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // When some other code has already made an application, it is left in place, app_ stays null
    // and TearDown's delete does nothing.
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static, because QApplication keeps using argc and argv for its whole life; argv ends with a
    // null entry.
    static int argc = 1;
    static char arg0[] = "tests_gui";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialisation, before the tests run; Google Test owns the environment
// afterwards.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
