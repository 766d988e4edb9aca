// The client-program dialog.

#include "console/FManageClients.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "console/ConsoleDialogs.h"
#include "lib/dsIniUtils.h"
#include "lib/dsUtils.h"
#include "platform/Paths.h"
#include "platform/PeVersion.h"

namespace {

constexpr const char* kProgramName = "QuillonClient.exe";

// A 30 x 30 platform picture: a coloured tile with its short name.
QPixmap PlatformPicture(const QColor& colour, const QString& text) {
  QPixmap pixmap(30, 30);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(1, 1, 28, 28), 5, 5);
  p.setPen(Qt::white);
  QFont font;
  font.setBold(true);
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRect(0, 0, 30, 30), Qt::AlignCenter, text);
  return pixmap;
}

// True for dotted numbers such as "4.2.1".
bool IsDottedVersion(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && text[i - 1] == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

TManageClientsForm::TManageClientsForm(TConsoleDialogs& Dialogs, std::string DataFolder,
                                       QWidget* parent)
    : QDialog(parent), FDialogs(Dialogs), FDataFolder(std::move(DataFolder)) {
  setObjectName("ManageClientsForm");
  setWindowTitle("Manage Quillon clients");
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  setFixedSize(380, 211);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  auto row = [&](int r, QLabel*& image, QLabel*& label, QPushButton*& button, const QPixmap& pic,
                 const char* name) {
    image = new QLabel(this);
    image->setFixedSize(30, 30);
    image->setPixmap(pic);
    label = new QLabel("-", this);
    label->setObjectName(QString::fromLatin1(name));
    button = new QPushButton("Upload new", this);
    grid->addWidget(image, r, 0);
    grid->addWidget(label, r, 1);
    grid->addWidget(button, r, 2);
  };
  auto bevel = [&](int r) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, r, 0, 1, 3);
  };
  bevel(0);
  row(1, Image1, lblWin, Button1, PlatformPicture(QColor(0, 103, 184), "Win"), "lblWin");
  bevel(2);
  row(3, Image2, lblCE, Button2, PlatformPicture(QColor(120, 60, 160), "CE"), "lblCE");
  bevel(4);
  grid->setColumnStretch(1, 1);
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  layout->addStretch(1);
  btnClose = new QPushButton("Close", this);
  btnClose->setObjectName("btnClose");
  layout->addWidget(btnClose, 0, Qt::AlignRight);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // A failed upload is shown, never thrown into the event loop.
  auto guarded = [this](void (TManageClientsForm::*click)()) {
    return [this, click] {
      try {
        (this->*click)();
      } catch (const std::exception& e) {
        FDialogs.Error(e.what());
      }
    };
  };
  connect(Button1, &QPushButton::clicked, this, guarded(&TManageClientsForm::Button1Click));
  connect(Button2, &QPushButton::clicked, this, guarded(&TManageClientsForm::Button2Click));
}

std::string TManageClientsForm::GetClientFolder(const std::string& Platform) const {
  return FDataFolder + "QuillonClients/" + Platform + "/";
}

void TManageClientsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TManageClientsForm::FormShow() { RefreshVersions(); }

void TManageClientsForm::RefreshVersions() {
  ShowClientVersion(GetClientFolder("Win"), lblWin);
  ShowClientVersion(GetClientFolder("CE"), lblCE);
}

void TManageClientsForm::ShowClientVersion(const std::string& Folder, QLabel* Label) {
  Label->setText(
      QString::fromStdString(ds::IniReadString(Folder + "ver.ini", "Client", "Ver", "-")));
}

void TManageClientsForm::Upload(const std::string& Platform, const std::string& Program,
                                const std::string& Version) {
  namespace fs = std::filesystem;
  const std::string folder = GetClientFolder(Platform);
  if (!platform::ForceDirectories(folder)) throw rtl::Exception("Cannot create folder " + folder);
  const std::string target = folder + kProgramName;
  const std::string temp = target + ".new";
  std::error_code ec;
  fs::copy_file(Program, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp);
    throw rtl::Exception("Cannot copy " + Program + " to " + target + ": " + ec.message());
  }
  // Only now does ver.ini describe the program in the folder.
  const std::string ini = folder + "ver.ini";
  if (!ds::IniWriteString(ini, "Client", "Ver", Version)) {
    throw rtl::Exception("Unable to write to " + ini);
  }
  RefreshVersions();
}

void TManageClientsForm::Button1Click() {
  const auto file = FDialogs.PickOpenFile(this, "Executable Files (*.exe)");
  if (!file) return;
  // Recorded as 0.0.0, such a program would never be offered again as newer.
  if (platform::FileExists(*file) && !platform::ReadVersionResource(*file) &&
      !FDialogs.YesNoDefaultNo(*file +
                               " has no version information; replace the Win client anyway?")) {
    return;
  }
  Upload("Win", *file, ds::FileVersionStr(*file, 3));
}

void TManageClientsForm::Button2Click() {
  const auto file = FDialogs.PickOpenFile(this, "Executable Files (*.exe)");
  if (!file) return;
  // The box offers the version recorded now, if any, to be edited.
  std::string recorded = ds::IniReadString(GetClientFolder("CE") + "ver.ini", "Client", "Ver", "");
  if (!IsDottedVersion(recorded)) recorded.clear();
  const auto version =
      FDialogs.InputQuery("New version", "What is the version of this client?", recorded);
  if (!version) return;  // cancelled: nothing is put in place
  if (!IsDottedVersion(*version)) {
    throw rtl::Exception("'" + *version +
                         "' is not a version: give numbers separated by dots, such as 4.2.1.");
  }
  Upload("CE", *file, *version);
}
