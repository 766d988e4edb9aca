#pragma once
// ExtControls: the splitter bar between two stacked or side-by-side controls.
// Dragging it resizes the control on its aligned side live; its face shows a
// grip of five small dots in the middle (a column on a vertical bar, a row on
// a horizontal one).

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <array>

enum class TAlign { alTop, alBottom, alLeft, alRight };

class TSplitter : public QWidget {
 public:
  // Control is the neighbour on the Align side that the bar resizes; Opposite
  // the neighbour on the other side, which gives or takes the space.
  TSplitter(TAlign Align, QWidget* Control, QWidget* Opposite, QWidget* parent = nullptr);

  TAlign Align() const { return FAlign; }
  // The smallest size either neighbour is dragged to (pixels).
  int MinSize() const { return FMinSize; }

  // Top-left corners of the five 2 x 2 dots in rect: the middle one at the
  // centre, 3 pixels apart, in a column when Vertical, else in a row.
  static std::array<QPoint, 5> GripDots(const QRect& rect, bool Vertical);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool Vertical() const { return FAlign == TAlign::alLeft || FAlign == TAlign::alRight; }
  int ExtentOf(const QWidget* w) const { return Vertical() ? w->width() : w->height(); }

  TAlign FAlign;
  QWidget* FControl;
  QWidget* FOpposite;
  int FMinSize = 30;
  bool FDragging = false;
  int FStartPos = 0, FStartExtent = 0, FStartOpposite = 0;
};
