// The splitter bar with its five-dot grip.

#include "console/ExtControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <limits>

// A bar aligned left or right is 3 pixels wide and is dragged sideways. A bar aligned top or
// bottom is 3 pixels high and is dragged up and down. The cursor shows the direction of the drag.
TSplitter::TSplitter(TAlign Align, QWidget* Control, QWidget* Opposite, QWidget* parent)
    : QWidget(parent), FAlign(Align), FControl(Control), FOpposite(Opposite) {
  if (Vertical()) {
    setFixedWidth(3);
    setCursor(Qt::SizeHorCursor);
  } else {
    setFixedHeight(3);
    setCursor(Qt::SizeVerCursor);
  }
}

std::array<QPoint, 5> TSplitter::GripDots(const QRect& rect, bool Vertical) {
  // Right and bottom exclusive, as the platform's rectangles have them.
  const int left = rect.left(), top = rect.top();
  const int right = left + rect.width(), bottom = top + rect.height();
  // Example: a vertical bar at 0,0 that is 3 by 100 gives cx 1 and cy 50. Its dots then start at y
  // 44, 47, 50, 53 and 56, so the third dot sits at the centre.
  const int cx = (left + right) / 2, cy = (top + bottom) / 2;
  QPoint p = Vertical ? QPoint(cx, cy - 6) : QPoint(cx - 6, cy);
  const QPoint step = Vertical ? QPoint(0, 3) : QPoint(3, 0);
  std::array<QPoint, 5> dots;
  for (QPoint& dot : dots) {
    dot = p;
    p += step;
  }
  return dots;
}

void TSplitter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = palette().color(QPalette::Dark);
  for (const QPoint& dot : GripDots(rect(), Vertical())) {
    // Each dot is a 2 by 2 shadow square whose top-left pixel is then painted over in the light
    // colour.
    painter.fillRect(QRect(dot, QSize(2, 2)), shadow);
    painter.fillRect(QRect(dot, QSize(1, 1)), light);
  }
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || FControl == nullptr) return;
  FDragging = true;
  // Screen coordinates are used because the bar moves along with the control it resizes. A
  // position local to the bar would shift under the cursor during the drag.
  const QPoint global = event->globalPosition().toPoint();
  FStartPos = Vertical() ? global.x() : global.y();
  FStartExtent = ExtentOf(FControl);
  // With no Opposite this stays 0, and mouseMoveEvent then puts no upper limit on the control.
  FStartOpposite = FOpposite != nullptr ? ExtentOf(FOpposite) : 0;
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  const QPoint global = event->globalPosition().toPoint();
  const int delta = (Vertical() ? global.x() : global.y()) - FStartPos;
  // Moving towards the control makes it smaller.
  const bool controlAfter = FAlign == TAlign::alBottom || FAlign == TAlign::alRight;
  // Example: alBottom, start extent 152, opposite 400, FMinSize 30. Dragging up 50 pixels gives
  // delta -50, so the extent is 202. The upper limit is 152 + 400 - 30 = 522, so a drag of 600
  // pixels up stops at 522.
  int extent = controlAfter ? FStartExtent - delta : FStartExtent + delta;
  const int most = FOpposite != nullptr ? FStartExtent + FStartOpposite - FMinSize
                                        : std::numeric_limits<int>::max();
  // The inner max keeps the upper bound from falling below FMinSize when the two neighbours
  // together are smaller than twice the minimum.
  extent = std::max(FMinSize, std::min(extent, std::max(FMinSize, most)));
  if (Vertical()) {
    FControl->setFixedWidth(extent);
  } else {
    FControl->setFixedHeight(extent);
  }
}

void TSplitter::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }
