#include "sdi_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include "image/firmware_image.h"
#include "ravik_resources.h"
#include "serial/port_discovery.h"
#include "texts/fault_texts.h"

TSDIAppForm* SDIAppForm = nullptr;

using namespace ravik::ui;

namespace {

constexpr int kClientWidth = 750;

// A sizeable frame with a minimize button and no maximize button.
constexpr Qt::WindowFlags kFramedWindow =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
constexpr int kClientHeight = 506;

// Without a frame: no title bar and no border to drag.
constexpr Qt::WindowFlags kBorderlessWindow = Qt::Window | Qt::FramelessWindowHint;

// A close must not keep the program alive: the worker's port calls are
// cancelled first, so it normally ends within microseconds of this.
constexpr std::chrono::milliseconds kCloseWait{800};

const QString kFontFamily = QStringLiteral("Bahnschrift Condensed");
constexpr int kWindowFontPixels = 19;
constexpr int kControlFontPixels = 23;

const QColor kSuccessColour(0, 128, 0);
const QColor kFailureColour(255, 0, 0);
// The style's text colour for anything disabled.
const QColor kDisabledText(128, 128, 128);

// Tags the boxes ShowMessageBox opens, so a closing window can dismiss them.
const QString kMessageBoxName = QStringLiteral("ravikMessageBox");

// The layout's face is a condensed sans with Cyrillic. Where it is missing,
// Debian's condensed faces stand in, at the same pixel sizes.
void SubstituteMissingFont() {
  static const bool done = [] {
    if (QFontDatabase::hasFamily(kFontFamily)) return true;
    for (const QString& family : {QStringLiteral("DejaVu Sans Condensed"),
                                  QStringLiteral("Liberation Sans Narrow"),
                                  QStringLiteral("DejaVu Sans")}) {
      if (QFontDatabase::hasFamily(family)) {
        QFont::insertSubstitution(kFontFamily, family);
        break;
      }
    }
    return true;
  }();
  (void)done;
}

QFont LayoutFont(int pixels) {
  QFont font(kFontFamily);
  font.setPixelSize(pixels);
  return font;
}

// A font given by its cell height (ascent plus descent) rather than by its
// character height: the largest pixel size whose lines fit in `cellPixels`.
QFont LayoutFontByCell(int cellPixels) {
  QFont font = LayoutFont(cellPixels);
  for (int pixels = cellPixels; pixels > 1 && QFontMetrics(font).height() > cellPixels; --pixels) {
    font.setPixelSize(pixels - 1);
  }
  return font;
}

// A label's own colour, and a dimmed form of it for its disabled look, so a
// disabled green label still reads green.
void SetLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, colour);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
  const QColor dimmed((colour.red() + kDisabledText.red()) / 2,
                      (colour.green() + kDisabledText.green()) / 2,
                      (colour.blue() + kDisabledText.blue()) / 2);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
  label->setPalette(palette);
}

void DismissMessageBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->objectName() == kMessageBoxName && box->isVisible()) box->reject();
  }
}

}  // namespace

TSDIAppForm::TSDIAppForm(QWidget* parent)
    : QWidget(parent),
      unit_(nullptr, dispatcher_),
      FirmwareData(unit_.Fields().FirmwareData),
      FirmwareSize(unit_.Fields().FirmwareSize),
      FirmwareCrc(unit_.Fields().FirmwareCrc),
      PortHandle(unit_.Fields().PortHandle),
      UpdateStatus(unit_.Fields().UpdateStatus),
      ShowMessage(DefaultMessageSink()),
      deviceDirectory_(ravik::serial::kDefaultDeviceDir),
      // The whole window, frame included, at the centre of the desktop.
      centring_(this, [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry() : QRect();
      }) {
  if (!SDIAppForm) SDIAppForm = this;
  // The layout keeps every control at its anchors, which leaves a maximized
  // window with its controls in the bottom-left corner; the window has no
  // maximize button, and a window manager that maximizes it anyway (openbox
  // offers it to every window the user may resize) sees it come back.
  new RefusedStates(this, Qt::WindowMaximized | Qt::WindowFullScreen);
  unit_.OnReport = [this](ravik::UpdateUnit&, const ravik::UpdateProgress& progress) {
    ShowProgress(progress);
  };
  BuildControls();
  FormCreate(this);
}

TSDIAppForm::~TSDIAppForm() {
  FormDestroy(this);
  if (SDIAppForm == this) SDIAppForm = nullptr;
}

void TSDIAppForm::BuildControls() {
  InitRavikResources();
  SubstituteMissingFont();

  setWindowTitle(Text(kWindowCaption));
  setWindowIcon(QIcon(QStringLiteral(":/ravik/icon.png")));
  setWindowFlags(kFramedWindow);
  setFont(LayoutFont(kWindowFontPixels));
  resize(kClientWidth, kClientHeight);

  const QFont controlFont = LayoutFont(kControlFontPixels);

  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->Stretch = true;
  Image1->SetPicture(QPixmap(QStringLiteral(":/ravik/background.png")));
  Image1->setGeometry(rect());

  auto makeLabel = [this](const char* name, const QString& text, int left, int top) {
    auto* label = new TLabel(text, this);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->AdjustBounds();
    return label;
  };
  Label1 = makeLabel("Label1", Text(kLabel1Initial), 64, 199);
  Label2 = makeLabel("Label2", Text(kLabel2Initial), 157, 177);
  Label_CRC = makeLabel("Label_CRC", Text(kCrcLabelInitial), 64, 177);
  Label_CRC_FD = makeLabel("Label_CRC_FD", Text(kCrcLabelInitial), 129, 199);
  for (TLabel* hidden : {Label1, Label2, Label_CRC, Label_CRC_FD}) hidden->hide();

  Label4 = new TLabel(QString(), this);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setFont(controlFont);
  Label4->move(34, 143);
  Label4->SetCaption(Pick(kSuccessLabel, 0));
  Label4->hide();
  Label4->setEnabled(false);

  Label5 = new TLabel(QString(), this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setFont(controlFont);
  Label5->move(32, 143);
  Label5->SetCaption(Pick(kFailureLabel, 0));
  Label5->hide();

  Image2 = new TImage(this);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setGeometry(318, 37, 148, 69);
  Image2->SetPicture(QPixmap(QStringLiteral(":/ravik/logo.png")));

  Label6 = new TLabel(QString(), this);
  Label6->setObjectName(QStringLiteral("Label6"));
  Label6->setFont(controlFont);
  Label6->move(386, 388);
  Label6->SetCaption(Text(kPercentInitial));
  SetLabelColour(Label6, kSuccessColour);
  Label6->hide();
  Label6->setEnabled(false);

  CGauge1 = new TCGauge(this);
  CGauge1->setObjectName(QStringLiteral("CGauge1"));
  CGauge1->setGeometry(157, 290, 468, 42);

  Label3 = new TLabel(Text(kLanguageCaption), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  // Sized to its text like the other labels, so the stand-in face, wider
  // than the layout's, never cuts it off.
  Label3->move(637, 8);
  Label3->AdjustBounds();

  ComboBox_Port = new TComboBox(this);
  ComboBox_Port->setObjectName(QStringLiteral("ComboBox_Port"));
  ComboBox_Port->setFont(controlFont);
  ComboBox_Port->setGeometry(256, 192, 264, 36);
  ComboBox_Port->SetText(Pick(kPortPlaceholder, 0));

  Button_Start = new TButton(Pick(kStartCaption, 0), this);
  Button_Start->setObjectName(QStringLiteral("Button_Start"));
  Button_Start->setFont(controlFont);
  Button_Start->setGeometry(336, 346, 116, 36);

  ComboBox_File = new TComboBox(this);
  ComboBox_File->setObjectName(QStringLiteral("ComboBox_File"));
  ComboBox_File->setFont(controlFont);
  ComboBox_File->setGeometry(256, 242, 264, 36);
  ComboBox_File->SetText(Pick(kFilePlaceholder, 0));

  ComboBox_Lang = new TComboBox(this);
  ComboBox_Lang->setObjectName(QStringLiteral("ComboBox_Lang"));
  ComboBox_Lang->setFont(LayoutFontByCell(kControlFontPixels));
  ComboBox_Lang->setGeometry(639, 37, 103, 31);
  ComboBox_Lang->addItem(Text(kRussianEntry));
  ComboBox_Lang->addItem(Text(kEnglishEntry));
  ComboBox_Lang->setCurrentIndex(-1);
  ComboBox_Lang->SetText(Text(kRussianEntry));

  setTabOrder(ComboBox_Port, Button_Start);
  setTabOrder(Button_Start, ComboBox_File);
  setTabOrder(ComboBox_File, ComboBox_Lang);

  ComboBox_Port->OnDropDown = [this] { ComboBox_PortChange(ComboBox_Port); };
  ComboBox_File->OnDropDown = [this] { FileOpen1Execute(ComboBox_File); };
  connect(Button_Start, &QPushButton::clicked, this, [this] { Button_StartClick(Button_Start); });
  connect(ComboBox_Lang, &QComboBox::activated, this, [this] { ComboBox_LangSelect(ComboBox_Lang); });
  OpenDialog.OnShow = [this] { OpenDialogShow(this); };

  // Image1 follows the client area; these keep their distance from the
  // bottom edge, and the three result labels their centre's share of the
  // width. The rest stay where they are. Taken here, in the layout's frame.
  for (QWidget* control : std::initializer_list<QWidget*>{
           Label4, Label5, Label6, Image2, CGauge1, Label3, ComboBox_Port, Button_Start,
           ComboBox_File, ComboBox_Lang}) {
    const bool centred = control == Label4 || control == Label5 || control == Label6;
    anchors_.push_back(Anchor{control, centred, kClientHeight - control->y(),
                              control->x() + control->width() / 2.0});
  }
}

// ---------------------------------------------------------------------------
// Creation and placement

void TSDIAppForm::FormCreate(QObject* /*Sender*/) {
  PortCount = 0;
  FirmwareFileName = std::to_string(0);
  // No port is open; the image file is never held past its loading.
  PortHandle.reset();
  // Qt paints every widget into a back buffer; there is nothing to switch on.
  SetLabelColour(Label4, kSuccessColour);
  SetLabelColour(Label5, kFailureColour);
  for (QWidget* control : std::initializer_list<QWidget*>{
           Label4, Label5, Label6, Image2, ComboBox_Port, ComboBox_File, CGauge1, Button_Start}) {
    CentreHorizontally(control);
  }
  AlignRight(Label3);
  AlignRight(ComboBox_Lang);
  Language = 0;
}

TSDIAppForm::Anchor* TSDIAppForm::FindAnchor(QWidget* control) {
  for (Anchor& anchor : anchors_) {
    if (anchor.control == control) return &anchor;
  }
  return nullptr;
}

// The rule is applied at the client width the window has now. A centred
// control's anchor is the same rule in the layout's width, so a window that
// happens to be tiny at this moment cannot push it off for good.
void TSDIAppForm::CentreHorizontally(QWidget* control) {
  control->move(CentredLeft(width(), control->width()), control->y());
  Anchor* anchor = FindAnchor(control);
  if (anchor && anchor->centred) {
    anchor->layoutCentre = CentredLeft(kClientWidth, control->width()) + control->width() / 2.0;
  }
}

// Only the layout's right-aligned controls use this, and they are anchored to
// the left: their new left edge is their anchor.
void TSDIAppForm::AlignRight(QWidget* control) {
  control->move(RightAlignedLeft(width(), control->width()), control->y());
}

// A label that sizes itself keeps its left edge, so a centred label's centre
// moves by half the change in width, counted in the layout's frame.
void TSDIAppForm::SetLabelCaption(TLabel* label, const QString& text) {
  const int oldWidth = label->width();
  label->SetCaption(text);
  Anchor* anchor = FindAnchor(label);
  if (anchor && anchor->centred) anchor->layoutCentre += (label->width() - oldWidth) / 2.0;
}

void TSDIAppForm::ApplyAnchors() {
  for (const Anchor& anchor : anchors_) {
    QWidget* control = anchor.control;
    int left = control->x();
    if (anchor.centred) {
      left = qRound(anchor.layoutCentre * width() / kClientWidth - control->width() / 2.0);
    }
    control->move(left, height() - anchor.bottomGap);
  }
}

void TSDIAppForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Image1->setGeometry(rect());
  ApplyAnchors();
}

void TSDIAppForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placedOnce_) return;
  placedOnce_ = true;
  centring_.Start();
}

void TSDIAppForm::SetBorderless(bool borderless) {
  if (borderless == borderless_) return;
  borderless_ = borderless;
  centring_.Stop();
  // The client area keeps its size and its place on the screen across the
  // switch; nothing here reads the frame, whose size the window manager
  // reports late or not at all. While the frame is off the size is fixed, so
  // no window manager can impose another one.
  const QRect client = geometry();
  const Qt::WindowFlags flags = borderless ? kBorderlessWindow : kFramedWindow;
  // The size limits go first when the frame comes back: a window manager
  // decides on resize handles when it is told of the frame, from the limits
  // it knows then (openbox left out the bottom grip of a window that was
  // still fixed in size, and did not add it when the limits followed).
  if (!borderless) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (QWindow* window = windowHandle(); window && isVisible()) {
    // A shown window is told in place; setWindowFlags would destroy and
    // recreate it, and the window manager would place the new one anew.
    overrideWindowFlags(flags);
    window->setFlags(flags);
  } else {
    setWindowFlags(flags);
  }
  if (borderless) setFixedSize(client.size());
  setGeometry(client);
}

// ---------------------------------------------------------------------------
// Closing

void TSDIAppForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(this, canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  FormClose(this);
  event->accept();
}

void TSDIAppForm::StopRunningUpdate() {
  // Every close leaves the closing code, an update running or not; a running
  // worker's port calls are cancelled, the port closed, and the worker waited
  // for unless we are inside one of its synchronized calls.
  UpdateStatus.store(ravik::StatusClosing);
  unit_.Stop(kCloseWait);
}

void TSDIAppForm::FormCloseQuery(QObject* /*Sender*/, bool& /*CanClose*/) {
  StopRunningUpdate();
}

void TSDIAppForm::FormClose(QObject* /*Sender*/) {
  closing_ = true;
  StopRunningUpdate();
  // A box that the end of an update is showing would keep the program
  // alive after its window is gone.
  DismissMessageBoxes();
}

void TSDIAppForm::FormDestroy(QObject* /*Sender*/) {
  closing_ = true;
  StopRunningUpdate();
}

void TSDIAppForm::FileExit1Execute(QObject* /*Sender*/) { close(); }

void TSDIAppForm::HelpAbout1Execute(QObject* /*Sender*/) {
  if (ShowAbout) ShowAbout();
}

// ---------------------------------------------------------------------------
// Messages

TSDIAppForm::MessageSink TSDIAppForm::DefaultMessageSink() {
  return [this](const QString& text, const QString& caption) {
    if (showingOutcome_) {
      ShowMessageBoxAbove(this, text, caption);
    } else {
      ShowMessageBox(text, caption);
    }
  };
}

void TSDIAppForm::ShowMessageBox(const QString& text, const QString& caption) {
  TMessageBox box(caption, text);
  box.setObjectName(kMessageBoxName);
  box.exec();
}

// While the outcome is shown the window has no frame and every control is
// off, so a box modal for the program guards nothing, but it would make Qt
// drop a window manager's close request for the window (Qt passes no close
// to a window that a modal one blocks), and the user would have no way out.
// Made transient for the window, the box stays above it.
void TSDIAppForm::ShowMessageBoxAbove(QWidget* window, const QString& text, const QString& caption) {
  TMessageBox box(caption, text);
  box.setObjectName(kMessageBoxName);
  box.setWindowModality(Qt::NonModal);
  box.winId();
  if (QWindow* above = window ? window->windowHandle() : nullptr) {
    box.windowHandle()->setTransientParent(above);
  }
  QEventLoop loop;
  connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  box.show();
  loop.exec(QEventLoop::DialogExec);
}

void TSDIAppForm::Message(const BilingualText& text) {
  if (ShowMessage) ShowMessage(Pick(text, Language), Pick(kErrorCaption, Language));
}

// ---------------------------------------------------------------------------
// Language

void TSDIAppForm::ComboBox_LangSelect(QObject* /*Sender*/) {
  const uint8_t language = ComboBox_Lang->currentIndex() == 1 ? 1 : 0;
  const uint8_t previous = language == 1 ? 0 : 1;
  Language = language;
  if (ComboBox_Port->currentText() == Pick(kPortPlaceholder, previous)) {
    ComboBox_Port->SetText(Pick(kPortPlaceholder, language));
  }
  if (ComboBox_File->currentText() == Pick(kFilePlaceholder, previous)) {
    ComboBox_File->SetText(Pick(kFilePlaceholder, language));
  }
  Button_Start->setText(Pick(kStartCaption, language));
  SetLabelCaption(Label4, Pick(kSuccessLabel, language));
  SetLabelCaption(Label5, Pick(kFailureLabel, language));
  CentreHorizontally(Label4);
  CentreHorizontally(Label5);
  CentreHorizontally(Label6);
}

// ---------------------------------------------------------------------------
// Port discovery, file choice, Start and progress

void TSDIAppForm::ComboBox_PortChange(QObject* /*Sender*/) {
  ComboBox_Port->clear();
  ComboBox_Port->clearEditText();
  PortCount = 0;
  for (const std::string& name : ravik::serial::ProbePorts(deviceDirectory_)) {
    ComboBox_Port->addItem(QString::fromStdString(name));
    ++PortCount;
  }
  // Adding the first entry would select it; the text stays empty until the
  // user picks one.
  ComboBox_Port->setCurrentIndex(-1);
  ComboBox_Port->clearEditText();
  if (PortCount != 0) {
    if (FirmwareFileName != "0") Button_Start->setEnabled(true);
    return;
  }
  Message(kNoDeviceMessage);
  ComboBox_Port->SetText(Pick(kPortPlaceholder, Language));
}

void TSDIAppForm::OpenDialogShow(QObject* /*Sender*/) {}

void TSDIAppForm::FileOpen1Execute(QObject* /*Sender*/) {
  OpenDialog.Filter = Pick(kFirmwareFilter, Language);
  if (!OpenDialog.Execute()) return;

  Label4->hide();
  Label5->hide();
  Label6->hide();
  CGauge1->SetProgress(0);

  FirmwareFileName = QFile::encodeName(OpenDialog.FileName).toStdString();
  ravik::FirmwareImage image;
  const ravik::LoadResult loaded = image.Load(FirmwareFileName);
  const ravik::SharedImagePtr shared = ravik::MakeSharedImage(std::move(image));
  if (shared) FirmwareFileName = shared->bareName;
  unit_.SetImage(shared);
  if (!loaded.ok()) {
    // No image is held now; say so at once rather than at the next Start.
    ComboBox_File->SetText(Pick(kFilePlaceholder, Language));
    Message(kFileErrorMessage);
    return;
  }
  ComboBox_File->SetText(QFile::decodeName(QByteArray::fromStdString(FirmwareFileName)));
  if (PortCount != 0) Button_Start->setEnabled(true);
  Label_CRC->SetCaption(QStringLiteral("$%1").arg(FirmwareCrc, 8, 16, QLatin1Char('0')).toUpper());
}

void TSDIAppForm::OpenPort(const QString& PortName) {
  const ravik::serial::OpenResult opened =
      unit_.Open(QFile::encodeName(PortName).toStdString(), deviceDirectory_);
  lastPortError_ = opened.port || PortHandle ? std::string() : ravik::texts::OpenResultText(opened, Language);
}

void TSDIAppForm::RestoreFocus() {
  if (focusAtStart_ && focusAtStart_->isEnabled() && !closing_) {
    focusAtStart_->setFocus(Qt::OtherFocusReason);
  }
}

void TSDIAppForm::Button_StartClick(QObject* /*Sender*/) {
  // The controls are switched off below, and Qt moves the focus on from a
  // control it switches off; it is put back when they are on again.
  focusAtStart_ = focusWidget();
  Label4->hide();
  Label5->hide();
  Label6->hide();
  CGauge1->SetProgress(0);
  const QString portName = ComboBox_Port->currentText();
  ComboBox_Port->setEnabled(false);
  if (!PortHandle) OpenPort(portName);

  if (UpdateStatus.load() != ravik::StatusOk) {
    Message(kPortOpenErrorMessage);
    Button_Start->setEnabled(true);
    ComboBox_File->setEnabled(true);
    ComboBox_Port->setEnabled(true);
    ComboBox_Lang->setEnabled(true);
    RestoreFocus();
    return;
  }
  if (FirmwareSize != 0) {
    Button_Start->setEnabled(false);
    ComboBox_File->setEnabled(false);
    ComboBox_Lang->setEnabled(false);
    SetBorderless(true);
    CGauge1->show();
    Label6->show();
    // The unit's worker, created suspended at the top priority, resumed.
    unit_.Start();
    return;
  }
  // The port stays open, and the next Start uses it.
  Message(kFileErrorMessage);
}

void TSDIAppForm::ShowProgress(const ravik::UpdateProgress& progress) {
  QPointer<TSDIAppForm> self(this);
  CGauge1->SetProgress(progress.percent);
  SetLabelCaption(Label6, QStringLiteral("%1%").arg(progress.percent));
  if (progress.finished) {
    const int32_t status = UpdateStatus.load();
    if (status == ravik::StatusOk) {
      Label4->show();
    } else {
      showingOutcome_ = true;
      Message(*OutcomeMessage(status));
      if (!self) return;
      showingOutcome_ = false;
      Label5->show();
    }
    SetBorderless(false);
    Button_Start->setEnabled(true);
    ComboBox_File->setEnabled(true);
    ComboBox_Lang->setEnabled(true);
    ravik::ClosePort(unit_.Fields());
    ComboBox_Port->setEnabled(true);
    RestoreFocus();
  }
  QCoreApplication::processEvents();
}
