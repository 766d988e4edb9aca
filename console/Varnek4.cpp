// Varnek4: the administrator's console of the terminal service.

#include <QApplication>

#include "console/FMainConfigure.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  TVarnekForm form;
  form.show();
  if (form.Terminated()) return 0;
  return QApplication::exec();
}
