// The design-time panel, offscreen: the default background, images found by
// their header in the document's "Images" folder, an unknown format, a
// damaged file, and the links between panel and screen action.
#include "appfile/gui/QuillonScreen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "appfile/QuillonFile.h"

using namespace appfile;

namespace {

class QuillonScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "quillon_screen_test";
      static char* argv[] = {name, nullptr};
      static QApplication app(argc, argv);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("Images"));
    doc.FileName = (dir.path() + "/app.qlxx").toStdString();
    screen = new TActionScreen(nullptr);
    screen->SetActionName("Main");
    doc.AddAction(screen);
    panel.resize(120, 160);
  }

  // A solid image of colour c saved as format into the Images folder.
  void SaveImage(const QString& name, QColor c, const char* format) {
    QImage img(40, 60, QImage::Format_RGB32);
    img.fill(c);
    ASSERT_TRUE(img.save(dir.path() + "/Images/" + name, format)) << format;
  }
  void SaveBytes(const QString& name, const QByteArray& bytes) {
    QFile f(dir.path() + "/Images/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QImage Shot() { return panel.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The panel drawn with the default background.
  QImage DefaultShot() {
    TQuillonScreen empty;
    empty.resize(panel.size());
    return empty.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  static bool Near(QRgb a, QColor b, int tolerance = 12) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
  }
  QRgb Centre(const QImage& img) { return img.pixel(img.width() / 2, img.height() / 2); }

  QTemporaryDir dir;
  TQuillonFile doc{nullptr};
  TActionScreen* screen = nullptr;
  TQuillonScreen panel;
};

TEST_F(QuillonScreenTest, DefaultBackgroundWithoutAnImage) {
  const QImage expected = QImage(":/defaultbackground")
                              .scaled(panel.size(), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(expected.isNull());
  // No screen action, then one without a BackgroundImage, then a file that
  // is missing: the default background each time.
  EXPECT_EQ(Shot(), expected);
  panel.SetScreen(screen);
  EXPECT_EQ(Shot(), expected);
  screen->BackgroundImage = "missing.png";
  EXPECT_EQ(Shot(), expected);
}

TEST_F(QuillonScreenTest, ImagesFoundByTheirHeader) {
  panel.SetScreen(screen);
  struct Case {
    const char* file;
    const char* format;
    QColor colour;
  };
  // The file name's extension does not matter: the header decides.
  for (const Case& c : {Case{"red.png", "PNG", Qt::red}, Case{"green.jpg", "JPEG", Qt::green},
                        Case{"blue.tif", "TIFF", Qt::blue}, Case{"png.dat", "PNG", Qt::yellow}}) {
    SaveImage(c.file, c.colour, c.format);
    screen->BackgroundImage = c.file;
    const QImage shot = Shot();
    EXPECT_TRUE(Near(Centre(shot), c.colour)) << c.file << " " << std::hex << Centre(shot);
    // Stretched over the whole panel.
    EXPECT_TRUE(Near(shot.pixel(0, 0), c.colour)) << c.file;
    EXPECT_TRUE(Near(shot.pixel(shot.width() - 1, shot.height() - 1), c.colour)) << c.file;
  }
}

TEST_F(QuillonScreenTest, UnknownFormatGivesTheDefaultAndDamagedFileThePlainPanel) {
  panel.SetScreen(screen);
  SaveImage("picture.bmp", Qt::red, "BMP");
  screen->BackgroundImage = "picture.bmp";
  EXPECT_EQ(Shot(), DefaultShot());

  SaveBytes("broken.png", QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(200, 'x'));
  screen->BackgroundImage = "broken.png";
  EXPECT_TRUE(Near(Centre(Shot()), QColor(0x11, 0x11, 0x11), 0));
  // So does a JPEG cut short after its header.
  QImage big(200, 200, QImage::Format_RGB32);
  big.fill(Qt::green);
  QByteArray jpeg;
  {
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    big.save(&buf, "JPEG");
  }
  SaveBytes("cut.jpg", jpeg.left(4));
  screen->BackgroundImage = "cut.jpg";
  EXPECT_TRUE(Near(Centre(Shot()), QColor(0x11, 0x11, 0x11), 0));
}

TEST_F(QuillonScreenTest, ImageNamesNeverLeaveTheImagesFolder) {
  panel.SetScreen(screen);
  QImage img(10, 10, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(dir.path() + "/outside.png", "PNG"));
  const QImage expected = DefaultShot();
  for (const char* name : {"../outside.png", "..\\outside.png", "/etc/passwd"}) {
    screen->BackgroundImage = (std::string(name) == "/etc/passwd")
                                  ? (dir.path() + "/outside.png").toStdString()
                                  : name;
    EXPECT_TRUE(panel.BackgroundPath().isEmpty()) << name;
    EXPECT_EQ(Shot(), expected) << name;
  }
  // A sub-folder of Images is fine.
  ASSERT_TRUE(QDir(dir.path()).mkpath("Images/sub"));
  SaveImage("sub/a.png", Qt::blue, "PNG");
  screen->BackgroundImage = "sub\\a.png";
  EXPECT_TRUE(Near(Centre(Shot()), Qt::blue));
}

TEST_F(QuillonScreenTest, ChangedFileIsReadAgain) {
  panel.SetScreen(screen);
  SaveImage("bg.png", Qt::red, "PNG");
  screen->BackgroundImage = "bg.png";
  EXPECT_TRUE(Near(Centre(Shot()), Qt::red));
  QImage img(41, 60, QImage::Format_RGB32);  // another size, so another file size
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(dir.path() + "/Images/bg.png", "PNG"));
  EXPECT_TRUE(Near(Centre(Shot()), Qt::blue));
}

TEST_F(QuillonScreenTest, CurrentDocumentGoesFirst) {
  TQuillonFile other(nullptr);
  QTemporaryDir otherDir;
  ASSERT_TRUE(QDir(otherDir.path()).mkpath("Images"));
  other.FileName = (otherDir.path() + "/other.qlxx").toStdString();
  QImage img(10, 10, QImage::Format_RGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(otherDir.path() + "/Images/bg.png", "PNG"));
  SaveImage("bg.png", Qt::red, "PNG");
  panel.SetScreen(screen);
  screen->BackgroundImage = "bg.png";
  EXPECT_TRUE(Near(Centre(Shot()), Qt::red));
  SetCurrentDocument(&other);
  EXPECT_TRUE(Near(Centre(Shot()), Qt::green));
  SetCurrentDocument(nullptr);
  // A screen action in no document: the default background.
  TActionScreen loose(nullptr);
  loose.BackgroundImage = "bg.png";
  panel.SetScreen(&loose);
  EXPECT_EQ(Shot(), DefaultShot());
  panel.SetScreen(nullptr);
}

TEST_F(QuillonScreenTest, PanelAndScreenForgetEachOther) {
  struct Counting : TQuillonScreen {
    int repaints = 0;
    void InvalidateScreen() override {
      ++repaints;
      TQuillonScreen::InvalidateScreen();
    }
  };
  auto first = std::make_unique<Counting>();
  first->SetScreen(screen);
  EXPECT_EQ(screen->VisibleScreen(), first.get());
  screen->InvalidateScreen();
  EXPECT_EQ(first->repaints, 1);

  // Another screen shown: the first forgets the panel.
  TActionScreen second(nullptr);
  first->SetScreen(&second);
  EXPECT_EQ(screen->VisibleScreen(), nullptr);
  EXPECT_EQ(second.VisibleScreen(), first.get());
  first->SetScreen(screen);

  // The panel freed: the screen no longer reaches it.
  first.reset();
  EXPECT_EQ(screen->VisibleScreen(), nullptr);
  screen->InvalidateScreen();

  // The screen freed: the panel no longer shows it and still paints.
  auto panel2 = std::make_unique<TQuillonScreen>();
  panel2->resize(50, 50);
  auto* doomed = new TActionScreen(nullptr);
  panel2->SetScreen(doomed);
  delete doomed;
  EXPECT_EQ(panel2->Screen(), nullptr);
  EXPECT_FALSE(panel2->grab().isNull());
  // A screen freed while a document owns it.
  panel2->SetScreen(screen);
  doc.DeleteAction(doc.IndexOfAction(screen));
  screen = nullptr;
  EXPECT_EQ(panel2->Screen(), nullptr);
}

// Two panels showing one screen: both are told when it is freed, and both
// paint afterwards without reaching it.
TEST_F(QuillonScreenTest, EveryPanelShowingAScreenForgetsItWhenFreed) {
  screen->BackgroundImage = "bg.png";
  TQuillonScreen other;
  other.resize(50, 50);
  panel.SetScreen(screen);
  other.SetScreen(screen);
  EXPECT_EQ(screen->VisibleScreen(), &other) << "the panel that showed it last";
  other.SetScreen(nullptr);
  EXPECT_EQ(screen->VisibleScreen(), &panel);
  other.SetScreen(screen);

  doc.DeleteAction(doc.IndexOfAction(screen));
  screen = nullptr;
  EXPECT_EQ(panel.Screen(), nullptr);
  EXPECT_EQ(other.Screen(), nullptr);
  EXPECT_TRUE(panel.BackgroundPath().isEmpty());
  EXPECT_EQ(Shot(), DefaultShot());
  EXPECT_FALSE(other.grab().isNull());
}

}  // namespace
