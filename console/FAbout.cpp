// The about box.

#include "console/FAbout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "console/ConsoleDialogs.h"
#include "console/dsCheckVersion.h"
#include "lib/dsUtils.h"
#include "platform/rtl/Rtl.h"

namespace {

// True for an http or https address with a host: what the box asks and
// hands to the desktop (never a local file or a program's own scheme).
bool IsWebAddress(const std::string& Address) {
  // StrictMode rejects addresses that tolerant parsing would repair. The scheme is lowercased, so
  // "HTTPS" also passes.
  const QUrl url(QString::fromStdString(Address), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// A label that runs a handler when clicked.
class TLinkLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // An empty handler is never called.
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    // The base handler runs first, and only a left-button release fires the handler.
    if (event->button() == Qt::LeftButton && OnClick) OnClick();
  }
};

// The product picture: a blue disc with a white "Q" and a terminal's screen.
QPixmap ProductPicture() {
  // The picture is drawn at 120 by 120, the same size as Image1, and the corners outside the disc
  // stay transparent.
  QPixmap pixmap(120, 120);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 110, 200));
  p.drawEllipse(QRectF(6, 6, 108, 108));
  p.setBrush(QColor(235, 240, 250));
  p.drawRoundedRect(QRectF(38, 30, 44, 60), 6, 6);
  p.setBrush(QColor(40, 110, 200));
  p.drawRect(QRectF(44, 38, 32, 28));
  p.setPen(QPen(Qt::white, 3));
  QFont font;
  font.setBold(true);
  font.setPixelSize(22);
  p.setFont(font);
  p.drawText(QRect(44, 38, 32, 28), Qt::AlignCenter, "Q");
  return pixmap;
}

// Lines the new-version text may take, and the width of the text column.
constexpr int kNewVerLines = 3;
// SetNewVer falls back to this width while lblNewVer has not been laid out yet, which is when its
// width is 100 pixels or less.
constexpr int kTextWidth = 265;

QLabel* WhiteLabel(QWidget* parent, int pixels, bool bold) {
  // The label is made as a TLinkLabel so that the static_cast on lblNewVer in the constructor is
  // valid.
  auto* label = new TLinkLabel(parent);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet("color: white;");
  return label;
}

}  // namespace

TAboutForm::TAboutForm(TConsoleDialogs& Dialogs, QWidget* parent)
    : QDialog(parent), FDialogs(Dialogs) {
  setObjectName("AboutForm");
  setWindowTitle("About Quillon");
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(35, 35, 35));
  setPalette(dark);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(12);
  Image1 = new QLabel(this);
  Image1->setFixedSize(120, 120);
  Image1->setScaledContents(true);
  Image1->setPixmap(ProductPicture());
  lblApp = WhiteLabel(this, 15, true);
  lblApp->setObjectName("lblApp");
  lblVer = WhiteLabel(this, 13, false);
  lblVer->setObjectName("lblVer");
  lblNewVer = WhiteLabel(this, 12, false);
  lblNewVer->setObjectName("lblNewVer");
  lblNewVer->setWordWrap(true);
  lblNewVer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for its longest text from the start: the box never changes its layout.
  lblNewVer->setFixedHeight(lblNewVer->fontMetrics().lineSpacing() * kNewVerLines);
  // This runs before the box is shown, so its width comes from kTextWidth.
  SetNewVer("Checking for new version...");
  // Clicks are ignored until CheckFinished has found a newer version. Exceptions from
  // lblNewVerClick are reported through Dialogs instead of leaving the event handler.
  static_cast<TLinkLabel*>(lblNewVer)->OnClick = [this] {
    if (!FLinkActive) return;
    try {
      lblNewVerClick();
    } catch (const std::exception& e) {
      FDialogs.Error(e.what());
    }
  };
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setFixedHeight(6);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setVisible(false);
  // Hidden texts and the hidden bar keep their room, so nothing moves.
  for (QWidget* w : {static_cast<QWidget*>(lblNewVer), static_cast<QWidget*>(ProgressBar1)}) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  auto* web = new TLinkLabel(this);
  web->setObjectName("lblWeb");
  web->setStyleSheet("color: rgb(108, 108, 255);");
  web->setCursor(Qt::PointingHandCursor);
  web->setAlignment(Qt::AlignCenter);
  web->OnClick = [this] { lblWebClick(); };
  lblWeb = web;
  btnClose = new QPushButton("OK", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(lblApp);
  texts->addWidget(lblVer);
  texts->addSpacing(12);
  texts->addWidget(lblNewVer);
  texts->addWidget(ProgressBar1);
  texts->addStretch(1);
  grid->addWidget(Image1, 0, 0, Qt::AlignTop);
  grid->addLayout(texts, 0, 1);
  // The web address under the picture may be wider than it: it takes the
  // row, not the picture's column.
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblWeb);
  bottom->addStretch(1);
  bottom->addWidget(btnClose);
  grid->addLayout(bottom, 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The width is fixed at 421 pixels. The height is the layout's need, but never less than 170.
  setFixedSize(421, std::max(170, grid->sizeHint().height()));
}

void TAboutForm::SetNewVer(const QString& Text) {
  // Wrapped over its lines; what is longer still ends in "..." and is whole
  // in the tooltip.
  const QFontMetrics metrics = lblNewVer->fontMetrics();
  // Example: before the first layout the label is narrow, so 265 is used. After layout its real
  // width is used.
  const int width = std::max(1, lblNewVer->width() > 100 ? lblNewVer->width() : kTextWidth);
  QString shown = Text;
  const QRect room(0, 0, width, metrics.lineSpacing() * kNewVerLines);
  while (shown.size() > 3 &&
         metrics.boundingRect(room, Qt::TextWordWrap | Qt::TextWrapAnywhere, shown).height() >
             room.height()) {
    // Each pass keeps four fewer characters of Text and adds "...", so the shown text loses one
    // character per pass. Example: 40 characters become 36 plus "..." (39 in all), then 35 plus
    // "...". The loop stops once the text fits the lines or is 3 characters long.
    shown = Text.left(shown.size() - 4) + "...";
  }
  lblNewVer->setText(shown);
  lblNewVer->setToolTip(Text);
}

TAboutForm::~TAboutForm() {
  // The QPointer entries of threads already destroyed are null and are skipped. Detaching the rest
  // keeps their finish and progress handlers from reaching this box.
  for (const auto& t : FChecks)
    if (t) t->Detach();
  for (const auto& t : FDownloads)
    if (t) t->Detach();
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FormShow runs on the first show only, so hiding and reshowing the box starts no second check.
  if (!FShown) FormShow();
}

void TAboutForm::FormShow() {
  FShown = true;
  lblWeb->setText(QString::fromStdString(WebAddress));
  // Without a valid http or https version page, no check runs and the new-version line stays
  // hidden.
  if (!IsWebAddress(VersionUrl)) {
    lblNewVer->setVisible(false);
    return;
  }
  auto* thread = new TCheckNewVersionThread;
  thread->Url = VersionUrl;
  // Judged in the thread: it takes copies, never the box.
  thread->OnCheck = [prefix = VersionPrefix, own = OwnVersion](TCheckNewVersionThread* Sender,
                                                               bool& NewVersion) {
    const std::string& page = Sender->UrlData();
    const size_t at = page.find(prefix);
    if (at == std::string::npos) return;
    // Example: if VersionPrefix is "v(" and the page holds "v(4.3)", the text up to the next ')'
    // is "4.3". This is compared with OwnVersion. A missing prefix or ')' leaves NewVersion
    // untouched.
    const std::string rest = page.substr(at + prefix.size());
    const size_t close = rest.find(')');
    if (close == std::string::npos) return;
    if (ds::VersionIsLower(own, rest.substr(0, close))) NewVersion = true;
  };
  // This is called once the check ends. The box reads the result through the thread's NewVersion.
  thread->OnFinished = [this](QThread* Sender) { CheckFinished(Sender); };
  // The thread is kept by a QPointer so the destructor can detach it while it still exists.
  FChecks.emplace_back(thread);
  thread->start();
}

void TAboutForm::CheckFinished(QThread* Sender) {
  // Only TCheckNewVersionThread objects have this handler, so the cast holds.
  auto* check = static_cast<TCheckNewVersionThread*>(Sender);
  if (check->NewVersion()) {
    SetNewVer("New version available. Click here to download.");
    lblNewVer->setCursor(Qt::PointingHandCursor);
    FLinkActive = true;
  } else {
    // The hidden label keeps its room, so the box does not change size.
    lblNewVer->setVisible(false);
  }
}

void TAboutForm::lblNewVerClick() {
  // The exception is caught by lblNewVer's click handler and shown as an error.
  if (!IsWebAddress(WebAddress)) throw rtl::Exception("Not a web address: " + WebAddress);
  const auto file = FDialogs.PickSaveFile(this, ZipName, "Zip files (*.zip)", "zip");
  // If the save dialog is cancelled, nothing is shown or started.
  if (!file) return;
  ProgressBar1->setVisible(true);
  SetNewVer("Downloading...");
  FTarget = *file;
  auto* thread = new TDownloadThread;
  thread->Url = WebAddress + "/files/" + ZipName;
  thread->FileName = *file;
  thread->OnProgress = [this](QThread* Sender) { DownloadProgress(Sender); };
  thread->OnFinished = [this](QThread* Sender) { DownloadFinished(Sender); };
  FDownloads.emplace_back(thread);
  thread->start();
}

void TAboutForm::DownloadProgress(QThread* Sender) {
  auto* download = static_cast<TDownloadThread*>(Sender);
  ProgressBar1->setVisible(true);
  // The bar counts kilobytes, so archives beyond 2 GB still fit its range.
  ProgressBar1->setMaximum(static_cast<int>(download->ProgressMax() / 1024));
  // Example: an archive of 3 GB has 3221225472 bytes, which is 3145728 kilobytes. This is well
  // within int, while the byte count is not.
  ProgressBar1->setValue(static_cast<int>(download->Progress() / 1024));
}

void TAboutForm::DownloadFinished(QThread* Sender) {
  auto* download = static_cast<TDownloadThread*>(Sender);
  ProgressBar1->setVisible(false);
  // A failure stays visible in the new-version line, whole in its tooltip.
  if (!download->ErrorMsg().empty()) {
    SetNewVer(QString::fromStdString("Download failed: " + download->ErrorMsg()));
    return;
  }
  lblNewVer->setVisible(false);
  // After a successful download, the saved archive is handed to the desktop through Dialogs.
  FDialogs.ShowDocument(download->FileName);
}

void TAboutForm::lblWebClick() {
  // The address is checked again on each click, since the caller can change WebAddress after the
  // box is shown.
  if (!IsWebAddress(WebAddress)) {
    FDialogs.Error("Only web addresses (http or https) are opened: " + WebAddress);
    return;
  }
  FDialogs.ShowDocument(WebAddress);
}
