#pragma once
// The labels of the main window's info bar. Window thread only.

#include <QLabel>
#include <functional>

// A label that runs a handler when clicked (the info bar's follow-up action).
class TActionLabel : public QLabel {
 public:
  explicit TActionLabel(QWidget* parent = nullptr) : QLabel(parent) {}
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A wrapping label that asks for the width of its longest line, so it wraps
// only when the room runs out (a wrapping QLabel asks for far less).
class TWrapLabel : public QLabel {
 public:
  explicit TWrapLabel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};
