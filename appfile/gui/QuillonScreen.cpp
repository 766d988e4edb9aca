// The design-time panel.
#include "appfile/gui/QuillonScreen.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <stdexcept>

#include "appfile/QuillonFile.h"

// The panel's resources live in a static library: registered by name.
static void InitScreenResources() { Q_INIT_RESOURCE(QuillonScreen); }

namespace appfile {

namespace {

// The plain fill under everything. It is all that shows when PaintBackground stops early.
constexpr QRgb kPanelColour = 0x111111;

// The format whose header the data begins with, in the readers' order;
// empty when none.
QByteArray RecognisedFormat(const QByteArray& head) {
  // Only the bytes passed in are checked, which Decoded limits to eight. TIFF has two byte-order
  // headers, and both are accepted.
  if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
    return "tiff";
  if (head.startsWith("\x89PNG\r\n\x1a\n")) return "png";
  if (head.startsWith("\xFF\xD8\xFF")) return "jpeg";
  // With an empty result, Decoded caches a null image without failing, and PaintBackground then
  // draws the default background.
  return {};
}

const QImage& DefaultBackground() {
  // Loaded once, from the resource that the constructor registers. If the resource is absent, the
  // image is null and PaintBackground throws.
  static const QImage image(QStringLiteral(":/defaultbackground"));
  return image;
}

}  // namespace

TQuillonScreen::TQuillonScreen(QWidget* AOwner) : QFrame(AOwner) {
  // Registration must happen before the first load of ":/defaultbackground".
  InitScreenResources();
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(false);
  // paintEvent fills the whole rectangle itself, so Qt need not erase the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TQuillonScreen::~TQuillonScreen() { SetScreen(nullptr); }

void TQuillonScreen::SetScreen(TActionScreen* Value) {
  // The old screen action forgets this panel before the new one records it. The destructor calls
  // this with nullptr, so no screen keeps a freed panel.
  if (FScreen) FScreen->RemoveView(this);
  FScreen = Value;
  if (FScreen) FScreen->AddView(this);
  update();
}

void TQuillonScreen::ScreenGone(const TActionScreen* Screen) {
  // A notice about a screen that is not shown is ignored. FScreen is cleared without calling
  // RemoveView, because that screen is going away.
  if (Screen != FScreen) return;
  FScreen = nullptr;
  update();
}

QString TQuillonScreen::BackgroundPath() const {
  if (!FScreen || FScreen->BackgroundImage.empty()) return {};
  // The designer's current document, else the screen action's own.
  const TQuillonFile* doc = CurrentDocument();
  if (!doc) doc = FScreen->Document();
  if (!doc) return {};
  QString name = QString::fromStdString(FScreen->BackgroundImage);
  name.replace('\\', '/');
  // Backslashes become slashes first so that such separators are split too. For example "..\x.png"
  // becomes "../x.png" and is refused.
  if (QFileInfo(name).isAbsolute() || name.split('/').contains(QStringLiteral(".."))) return {};
  const QString folder = QFileInfo(QString::fromStdString(doc->FileName)).path();
  // For example, document "proj/app.qf" with image "logos/a.png" gives "proj/Images/logos/a.png".
  return folder + QStringLiteral("/Images/") + name;
}

void TQuillonScreen::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The painter ends before QFrame::paintEvent because only one painter can be active on the
  // widget at a time. It reopens afterwards for the background.
  painter.fillRect(rect(), QColor(kPanelColour));
  painter.end();
  QFrame::paintEvent(event);
  // An exception from PaintBackground ends the painting, whether from an unreadable image or a
  // missing default. The fill and the frame stay.
  try {
    painter.begin(this);
    PaintBackground(painter);
  } catch (...) {
    // Painting ends here; what was drawn stays.
  }
}

void TQuillonScreen::PaintBackground(QPainter& painter) {
  const QString path = BackgroundPath();
  // A path that is not an existing regular file falls through to the default background.
  if (!path.isEmpty() && QFileInfo(path).isFile()) {
    const QImage& image = Decoded(path);
    // The cacheKey identifies the image data, so DrawStretched rescales only when the image or the
    // panel size changes.
    if (!image.isNull()) return DrawStretched(painter, image, image.cacheKey());
  }
  const QImage& fallback = DefaultBackground();
  if (fallback.isNull()) throw std::runtime_error("no default background");
  DrawStretched(painter, fallback, fallback.cacheKey());
}

const QImage& TQuillonScreen::Decoded(const QString& path) {
  const QFileInfo info(path);
  // The cache is keyed on path, size and modification time. While all three match, a stored
  // failure is thrown again without reopening the file.
  if (FFile.Path != path || FFile.Size != info.size() || FFile.Modified != info.lastModified()) {
    // Resetting first records this file's state, so a failed open or decode is remembered until
    // the file changes.
    FFile = TCachedFile{path, info.size(), info.lastModified(), {}, false};
    QFile file(path);
    FFile.Failed = !file.open(QIODevice::ReadOnly);
    if (FFile.Failed) throw std::runtime_error("cannot open the image");
    // peek leaves the read position at the start for the reader. An unrecognised header leaves
    // Image null and Failed false.
    const QByteArray format = RecognisedFormat(file.peek(8));
    if (!format.isEmpty()) {
      QImageReader reader(&file, format);
      // With detection off, the reader uses only the format found from the header.
      reader.setAutoDetectImageFormat(false);
      if (!reader.read(&FFile.Image)) FFile.Failed = true;
    }
  }
  if (FFile.Failed) throw std::runtime_error("the image cannot be read");
  return FFile.Image;
}

void TQuillonScreen::DrawStretched(QPainter& painter, const QImage& image, qint64 key) {
  // The null check covers the first paint, when nothing has been scaled yet.
  if (FStretch.Key != key || FStretch.Size != size() || FStretch.Image.isNull())
    FStretch = TCachedStretch{
        key, size(), image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
  painter.drawImage(QPoint(0, 0), FStretch.Image);
}

}  // namespace appfile
