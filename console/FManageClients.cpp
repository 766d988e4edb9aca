// The client-program dialog.

#include "console/FManageClients.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>

#include "console/ConsoleDialogs.h"
#include "lib/dsIniUtils.h"
#include "lib/dsUtils.h"
#include "platform/files/MemIniFile.h"
#include "platform/rtl/OsError.h"
#include "platform/files/Paths.h"
#include "platform/os/PeVersion.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"

namespace {

// The name every Win or CE upload is stored under in its platform folder, whatever the picked file
// was called.
constexpr const char* kProgramName = "QuillonClient.exe";
// Longest ver.ini read; a longer one is not a version file.
constexpr off_t kVerIniMax = 64 * 1024;

// The entries of ver.ini in its folder beneath the data folder, opened by
// the safe file layer's rule; none when it is missing or cannot be read.
platform::TMemIniFile ReadVerIni(const platform::TSafePath& Ini) {
  // Stays empty when the file cannot be opened, is larger than kVerIniMax or fails to read, so
  // callers get their ReadString default instead.
  platform::TMemIniFile entries;
  const int fd = platform::OpenBeneath(Ini, O_RDONLY);
  if (fd < 0) return entries;
  struct stat st;
  std::string bytes;
  // The size is checked on the open descriptor, so the limit applies to the very file being read;
  // a 65537-byte ver.ini yields no entries.
  if (::fstat(fd, &st) == 0 && st.st_size <= kVerIniMax && platform::TryReadBytesFd(fd, bytes))
    ds::MemIniSetText(platform::DecodeTextPreferUtf8(bytes), entries);
  ::close(fd);
  return entries;
}

// The bytes of the program the administrator picked: a plain file only.
std::string ReadProgram(const std::string& Program) {
  const auto failed = [&](int err) {
    return rtl::Exception("Cannot copy " + Program + ": " +
                          platform::SysErrorMessage(platform::WinErrorFromErrno(err)));
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO or device before fstat can reject it as not a
  // plain file.
  const int fd = ::open(Program.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw failed(errno);
  struct stat st;
  std::string bytes;
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool read = plain && platform::TryReadBytesFd(fd, bytes);
  // errno is saved before close, which may overwrite it, so a read failure reports its own cause.
  const int err = errno;
  ::close(fd);
  // The kind check comes before the read check, so a directory or pipe gets this message even
  // though no read was tried.
  if (!plain) throw rtl::Exception("Cannot copy " + Program + ": it is not a plain file");
  if (!read) throw failed(err);
  return bytes;
}

// A 30 x 30 platform picture: a coloured tile with its short name.
QPixmap PlatformPicture(const QColor& colour, const QString& text) {
  // The size matches the 30 x 30 fixed size the dialog gives each picture label.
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
  // Rejecting a leading dot here also keeps text[i - 1] in the loop in range, since a dot is then
  // never at index 0.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two dots in a row mean an empty part: "4..2" fails, while "4.2.1" and "10" pass.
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
  // Builds one platform row: picture in column 0, version label starting as "-" in column 1,
  // upload button in column 2.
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
  // A sunken line across all three columns, used on the even grid rows above and below each
  // platform row.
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
    // The wrapped click runs with exceptions caught; a std::exception is shown through
    // Dialogs.Error and the click simply ends.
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
  // A path with a trailing slash, used by RefreshVersions; Upload and Button2Click work through
  // ClientFolderBeneath instead.
  return FDataFolder + "QuillonClients/" + Platform + "/";
}

platform::TSafePath TManageClientsForm::ClientFolderBeneath(const std::string& Platform) const {
  // The same platform folder as a TSafePath relative to the data folder, the form the safe file
  // calls take.
  return platform::TSafePath(FDataFolder, "QuillonClients/" + Platform);
}

void TManageClientsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The versions are re-read each time the dialog is shown, so changes made since the last showing
  // appear.
  FormShow();
}

void TManageClientsForm::FormShow() { RefreshVersions(); }

void TManageClientsForm::RefreshVersions() {
  ShowClientVersion(GetClientFolder("Win"), lblWin);
  ShowClientVersion(GetClientFolder("CE"), lblCE);
}

void TManageClientsForm::ShowClientVersion(const std::string& Folder, QLabel* Label) {
  std::string version = "-";
  // A rtl::Exception from Anchored or the read leaves version at "-"; other exception types are
  // not caught here.
  try {
    version = ReadVerIni(platform::Anchored(Folder, {FDataFolder}) / "ver.ini")
                  .ReadString("Client", "Ver", "-");
  } catch (const rtl::Exception&) {
    // Not a folder name below the data folder: nothing to show.
  }
  // A missing ver.ini or a missing Client/Ver entry also ends here as "-", through the ReadString
  // default.
  Label->setText(QString::fromStdString(version));
}

void TManageClientsForm::Upload(const std::string& Platform, const std::string& Program,
                                const std::string& Version) {
  // The program is read in full before any folder is made, so an unreadable pick changes nothing
  // on disk.
  const std::string bytes = ReadProgram(Program);
  const platform::TSafePath folder = ClientFolderBeneath(Platform);
  // Run by root, what it puts in the data folder is the data folder's
  // owner's (the service's account), as "/install" leaves everything there.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  struct stat data;
  // Only when the effective user is root, and the data folder can be stat'ed, are its owner and
  // group passed on; otherwise both stay -1.
  if (::geteuid() == 0 && ::stat(FDataFolder.c_str(), &data) == 0) {
    uid = data.st_uid;
    gid = data.st_gid;
  }
  // 02770 is setgid plus read, write and search for owner and group, with nothing for others.
  if (!platform::MakeFoldersFor(folder, uid, gid, 02770))
    throw rtl::Exception("Cannot create folder " + folder.Folder());
  try {
    platform::PutFileFor(folder / kProgramName, bytes, uid, gid, 0660);
  } catch (const rtl::Exception& e) {
    throw rtl::Exception("Cannot copy " + Program + " to " + (folder / kProgramName).Full() + ": " +
                         e.what());
  }
  // Only now does ver.ini describe the program in the folder.
  const platform::TSafePath ini = folder / "ver.ini";
  // The existing entries are read back and only Client/Ver is replaced, so any other entries in
  // ver.ini are kept.
  platform::TMemIniFile entries = ReadVerIni(ini);
  entries.WriteString("Client", "Ver", Version);
  try {
    platform::PutFileFor(ini, ds::MemIniGetText(entries), uid, gid, 0660);
  } catch (const rtl::Exception& e) {
    throw rtl::Exception("Unable to write to " + ini.Full() + ": " + e.what());
  }
  // Both labels are re-read so the new version shows at once.
  RefreshVersions();
}

void TManageClientsForm::Button1Click() {
  // An empty result, from cancelling the picker, ends the click with nothing changed.
  const auto file = FDialogs.PickOpenFile(this, "Executable Files (*.exe)");
  if (!file) return;
  // Recorded as 0.0.0, such a program would never be offered again as newer.
  if (platform::FileExists(*file) && !platform::ReadVersionResource(*file) &&
      !FDialogs.YesNoDefaultNo(*file +
                               " has no version information; replace the Win client anyway?")) {
    return;
  }
  // The Win version is taken from the picked file itself, whereas the CE version is typed in by
  // the user.
  Upload("Win", *file, ds::FileVersionStr(*file, 3));
}

void TManageClientsForm::Button2Click() {
  const auto file = FDialogs.PickOpenFile(this, "Executable Files (*.exe)");
  if (!file) return;
  // The box offers the version recorded now, if any, to be edited.
  std::string recorded =
      ReadVerIni(ClientFolderBeneath("CE") / "ver.ini").ReadString("Client", "Ver", "");
  if (!IsDottedVersion(recorded)) recorded.clear();
  const auto version =
      FDialogs.InputQuery("New version", "What is the version of this client?", recorded);
  if (!version) return;  // cancelled: nothing is put in place
  // Checked after input: "4.2.1" is accepted, "v4" or "4." throws, and the guarded click shows the
  // message with no upload done.
  if (!IsDottedVersion(*version)) {
    throw rtl::Exception("'" + *version +
                         "' is not a version: give numbers separated by dots, such as 4.2.1.");
  }
  Upload("CE", *file, *version);
}
