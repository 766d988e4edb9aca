// Simple pictures drawn with QPainter, so the console needs no image files.

#include "console/ImageLists.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace console {

namespace {

using Draw = std::function<void(QPainter&)>;

// Each image is drawn on its own square, transparent, antialiased pixmap; the draw functions work
// in the pixmap's pixel coordinates (24 for the tool bar, 16 for platform badges).
QPixmap Paint(int size, const Draw& draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return pixmap;
}

// A rounded badge with a short text, for platform marks.
Draw Badge(QColor fill, const char* text) {
  // Only the pointer to text is captured; the strings passed in from PlatformImages are literals,
  // which live for the whole program.
  return [fill, text](QPainter& p) {
    p.setPen(fill.darker(140));
    p.setBrush(fill);
    // The 0.5 offset puts the one-pixel outline on pixel centres, and 15 wide plus that offset
    // fills the 16-pixel square.
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont font = p.font();
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text is centred in the whole 16 x 16 square; at 8 px bold even "iOS" fits.
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(text));
  };
}

void Folder(QPainter& p) {
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(240, 200, 80));
  QPainterPath path;
  // The tab runs from x 2 to 9, slopes down to y 8 at x 11, and the body then spans to x 22 and
  // down to y 20.
  path.moveTo(2, 6);
  path.lineTo(9, 6);
  path.lineTo(11, 8);
  path.lineTo(22, 8);
  path.lineTo(22, 20);
  path.lineTo(2, 20);
  path.closeSubpath();
  p.drawPath(path);
}

void Arrow(QPainter& p, bool right, QColor colour) {
  p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal y = 14;
  p.drawLine(QPointF(8, y), QPointF(17, y));
  // The shaft runs from x 8 to 17 at y 14. Pointing right, the tip is 17 and the barbs go back to
  // 13; pointing left, the tip is 8 and the barbs go to 12.
  const qreal tip = right ? 17 : 8, back = right ? 13 : 12;
  p.drawLine(QPointF(tip, y), QPointF(back, y - 4));
  p.drawLine(QPointF(tip, y), QPointF(back, y + 4));
}

void Sheet(QPainter& p) {
  p.setPen(QColor(90, 90, 90));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(5.5, 2.5, 13, 19));
  p.setPen(QColor(120, 120, 160));
  // Draws four text lines, at y 7, 10, 13 and 16.
  for (int y = 7; y <= 17; y += 3) p.drawLine(8, y, 16, y);
}

void Person(QPainter& p, QColor colour, qreal dx) {
  p.setPen(colour.darker(150));
  p.setBrush(colour);
  // dx shifts the whole figure sideways; the two-person image uses +3 and -3 so the figures
  // overlap.
  p.drawEllipse(QRectF(6 + dx, 3, 8, 8));
  p.drawRoundedRect(QRectF(3 + dx, 12, 14, 9), 4, 4);
}

// A blue disc with a white "i", scaled to size.
void InfoSign(QPainter& p, int size) {
  // Scales the 16-unit design to size: 24 gives a factor of 1.5. Paint makes a new painter for
  // each image, so the scale does not carry over to other images.
  p.scale(size / 16.0, size / 16.0);
  p.setPen(QColor(20, 70, 160));
  p.setBrush(QColor(50, 110, 210));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 4.5), 1.3, 1.3);
  p.drawRect(QRectF(7, 7, 2, 6));
}

}  // namespace

std::vector<QIcon> ToolBarImages() {
  // The position in this list is the index callers use. Entry 1 draws nothing but is kept so that
  // the later indices stay in place.
  const std::vector<Draw> draws = {
      // 0 settings: a cog
      [](QPainter& p) {
        p.setPen(QPen(QColor(70, 80, 100), 3.2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
          p.save();
          // Draws eight teeth 45° apart, each a stroke from radius 7 to 10 around (12, 12); save
          // and restore undo each tooth's translate and rotate.
          p.translate(12, 12);
          p.rotate(45.0 * i);
          p.drawLine(QPointF(0, 7), QPointF(0, 10));
          p.restore();
        }
        p.setPen(QPen(QColor(70, 80, 100), 2));
        p.setBrush(QColor(170, 180, 200));
        p.drawEllipse(QPointF(12, 12), 7, 7);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
      },
      // 1 unused
      [](QPainter&) {},
      // 2 edit: a sheet with a pencil
      [](QPainter& p) {
        Sheet(p);
        p.setPen(QPen(QColor(200, 120, 20), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(10, 19), QPointF(21, 8));
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.drawLine(QPointF(8.5, 20.5), QPointF(10, 19));
      },
      // 3 unregister: a person with a red cross
      [](QPainter& p) {
        Person(p, QColor(90, 140, 210), -2);
        p.setPen(QPen(QColor(210, 30, 30), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(15, 13), QPointF(22, 20));
        p.drawLine(QPointF(22, 13), QPointF(15, 20));
      },
      // 4 open client folder
      [](QPainter& p) { Folder(p); },
      // 5 clear log: a sheet with a red cross
      [](QPainter& p) {
        Sheet(p);
        p.setPen(QPen(QColor(210, 30, 30), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13, 13), QPointF(21, 21));
        p.drawLine(QPointF(21, 13), QPointF(13, 21));
      },
      // 6 info
      [](QPainter& p) { InfoSign(p, 24); },
      // 7 to terminal folder: folder with an arrow in
      [](QPainter& p) {
        Folder(p);
        Arrow(p, true, QColor(20, 130, 40));
      },
      // 8 from terminal folder: folder with an arrow out
      [](QPainter& p) {
        Folder(p);
        Arrow(p, false, QColor(30, 80, 190));
      },
      // 9 reset uploads: a circular arrow
      [](QPainter& p) {
        p.setPen(QPen(QColor(30, 120, 60), 2.6, Qt::SolidLine, Qt::RoundCap));
        // Qt gives arc angles in sixteenths of a degree: the arc starts at 60° and spans 280°,
        // leaving an 80° gap at the top where the head sits.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.setBrush(QColor(30, 120, 60));
        p.setPen(Qt::NoPen);
        QPolygonF head;
        head << QPointF(13, 1) << QPointF(19, 5) << QPointF(13, 9);
        p.drawPolygon(head);
      },
      // 10 manage clients: two people
      [](QPainter& p) {
        Person(p, QColor(140, 170, 220), 3);
        Person(p, QColor(70, 120, 200), -3);
      },
  };
  std::vector<QIcon> icons;
  for (const Draw& draw : draws) icons.emplace_back(Paint(24, draw));
  return icons;
}

std::vector<QIcon> PlatformImages() {
  // The list order is the platform index given in the header.
  const std::vector<Draw> draws = {
      Badge(QColor(130, 130, 130), "?"), Badge(QColor(61, 170, 90), "A"),
      Badge(QColor(40, 40, 40), "iOS"),  Badge(QColor(0, 150, 220), "WP"),
      Badge(QColor(0, 100, 200), "W"),   Badge(QColor(150, 80, 170), "CE"),
  };
  std::vector<QIcon> icons;
  for (const Draw& draw : draws) icons.emplace_back(Paint(16, draw));
  return icons;
}

QPixmap InfoImage() {
  return Paint(16, [](QPainter& p) { InfoSign(p, 16); });
}

}  // namespace console
