/*
 * Two QLabel variants for the info bar: one runs OnClick when released inside itself; the other
 * asks for its widest line's width, so word wrap applies only below it.
 */
#include "console/InfoLabels.h"

#include <QMouseEvent>
#include <algorithm>

void TActionLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A press that is dragged off the label before release does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      OnClick) {
    OnClick();
  }
}

TWrapLabel::TWrapLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize TWrapLabel::sizeHint() const {
  int widest = 0;
  for (const QString& line : text().split('\n')) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(line));
  }
  const QMargins m = contentsMargins();
  const int width = widest + m.left() + m.right() + 2 * margin() + 1;
  return QSize(width, heightForWidth(width));
}

QSize TWrapLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(std::min(sizeHint().width(), 120), fontMetrics().height() + m.top() + m.bottom());
}
