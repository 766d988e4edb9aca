#pragma once
// The design-time panel: shows one screen action with its background image,
// read from the "Images" folder beside the document's file. The image's
// format is found by its header (TIFF, PNG, JPEG); a screen without an
// image, a missing file or a format not recognised shows the default
// background. Painting never fails: an image that cannot be decoded leaves
// the panel in its plain colour.
//
// The panel does not own its screen action. Each side forgets the other
// when freed, so neither ever reaches a freed object. A panel belongs to
// the GUI thread.

#include <QDateTime>
#include <QFrame>
#include <QImage>
#include <QString>

#include "appfile/actions/Screen.h"

namespace appfile {

class TQuillonScreen : public QFrame, public TScreenView {
  Q_OBJECT

 public:
  // Background colour $111111.
  explicit TQuillonScreen(QWidget* AOwner = nullptr);
  ~TQuillonScreen() override;

  TActionScreen* Screen() const { return FScreen; }
  // Shows Value (nullptr: none) and repaints; the screen action records
  // this panel (beside any other panel showing it), and the one shown
  // before forgets it.
  void SetScreen(TActionScreen* Value);

  void InvalidateScreen() override { update(); }
  void ScreenGone(const TActionScreen* Screen) override;

  // The background image file of the shown screen; empty when there is
  // none, or when its name would leave the "Images" folder.
  QString BackgroundPath() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Draws the background image or the default one over the panel.
  void PaintBackground(QPainter& painter);
  // The decoded image of path, kept while the file is unchanged; a null
  // image when no reader recognises the file. Throws when a recognised
  // file cannot be decoded.
  const QImage& Decoded(const QString& path);
  // image stretched over the panel, kept while both stay the same.
  void DrawStretched(QPainter& painter, const QImage& image, qint64 key);

  TActionScreen* FScreen = nullptr;

  struct TCachedFile {
    QString Path;
    qint64 Size = -1;
    QDateTime Modified;
    QImage Image;
    bool Failed = false;
  } FFile;
  struct TCachedStretch {
    qint64 Key = 0;
    QSize Size;
    QImage Image;
  } FStretch;
};

}  // namespace appfile
