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

#include "ravik_resources.h"

TSDIAppForm* SDIAppForm = nullptr;

using namespace ravik::ui;

namespace {

// A sizeable frame with a minimize button and no maximize button.
constexpr Qt::WindowFlags kFramedWindow =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// Without a frame: no title bar and no border to drag.
constexpr Qt::WindowFlags kBorderlessWindow = Qt::Window | Qt::FramelessWindowHint;

const QString kQtFontFamily = QString::fromUtf8(ravik::ui::kFontFamily);

QColor ToQColor(ravik::ui::Rgb8 colour) { return QColor(colour.red, colour.green, colour.blue); }

// Tags the boxes ShowMessageBox opens, so a closing window can dismiss them.
const QString kMessageBoxName = QStringLiteral("ravikMessageBox");

// The layout's face is a condensed sans with Cyrillic. Where it is missing,
// Debian's condensed faces stand in, at the same pixel sizes.
void SubstituteMissingFont() {
  static const bool done = [] {
    if (QFontDatabase::hasFamily(kQtFontFamily)) return true;
    for (const QString& family : {QStringLiteral("DejaVu Sans Condensed"),
                                  QStringLiteral("Liberation Sans Narrow"),
                                  QStringLiteral("DejaVu Sans")}) {
      if (QFontDatabase::hasFamily(family)) {
        QFont::insertSubstitution(kQtFontFamily, family);
        break;
      }
    }
    return true;
  }();
  (void)done;
}

QFont LayoutFont(int pixels) {
  QFont font(kQtFontFamily);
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
void SetLabelColour(QLabel* label, ravik::ui::Rgb8 colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, ToQColor(colour));
  palette.setColor(QPalette::Inactive, QPalette::WindowText, ToQColor(colour));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(DimmedColour(colour)));
  label->setPalette(palette);
}

QFont RoleFont(FontRole role) {
  switch (role) {
    case FontRole::Window:
      return LayoutFont(kWindowFontPixels);
    case FontRole::Control:
      return LayoutFont(kControlFontPixels);
    case FontRole::ControlCell:
      return LayoutFontByCell(kControlFontPixels);
  }
  return LayoutFont(kWindowFontPixels);
}

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void DismissMessageBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->objectName() == kMessageBoxName && box->isVisible()) box->reject();
  }
}

}  // namespace

// The Qt controls, as the window's logic asks for them.
class TSDIAppForm::View final : public WindowView {
 public:
  explicit View(TSDIAppForm& form) : form_(form) {}

  int ClientWidth() const override { return form_.width(); }
  int ClientHeight() const override { return form_.height(); }
  int Left(Control control) const override { return form_.Widget(control)->x(); }
  int Top(Control control) const override { return form_.Widget(control)->y(); }
  int Width(Control control) const override { return form_.Widget(control)->width(); }
  void Move(Control control, int left, int top) override { form_.Widget(control)->move(left, top); }

  std::string Text(Control control) const override {
    QWidget* widget = form_.Widget(control);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    return {};
  }
  void SetText(Control control, const std::string& text) override {
    QWidget* widget = form_.Widget(control);
    if (auto* combo = dynamic_cast<TComboBox*>(widget)) {
      combo->SetText(FromUtf8(text));
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      button->setText(FromUtf8(text));
    } else if (auto* label = dynamic_cast<TLabel*>(widget)) {
      label->SetCaption(FromUtf8(text));
    }
  }
  void SetVisible(Control control, bool visible) override { form_.Widget(control)->setVisible(visible); }
  void SetEnabled(Control control, bool enabled) override { form_.Widget(control)->setEnabled(enabled); }
  bool IsVisible(Control control) const override { return form_.Widget(control)->isVisible(); }
  bool IsEnabled(Control control) const override { return form_.Widget(control)->isEnabled(); }
  void SetProgress(int value) override { form_.CGauge1->SetProgress(value); }

  int SelectedIndex(Control control) const override {
    auto* combo = qobject_cast<QComboBox*>(form_.Widget(control));
    return combo ? combo->currentIndex() : -1;
  }
  void SetEntries(Control control, const std::vector<std::string>& entries) override {
    auto* combo = qobject_cast<QComboBox*>(form_.Widget(control));
    if (!combo) return;
    combo->clear();
    combo->clearEditText();
    for (const std::string& entry : entries) combo->addItem(FromUtf8(entry));
    // Adding the first entry would select it.
    combo->setCurrentIndex(-1);
    combo->clearEditText();
  }
  int EntryCount(Control control) const override {
    auto* combo = qobject_cast<QComboBox*>(form_.Widget(control));
    return combo ? combo->count() : 0;
  }

  void SetBorderless(bool borderless) override { form_.SetBorderless(borderless); }

  void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override {
    QPointer<TSDIAppForm> form(&form_);
    form_.showingOutcome_ = !BehaviourOf(kind).blocksProgram;
    if (form_.ShowMessage) form_.ShowMessage(FromUtf8(text), FromUtf8(caption));
    // The window may be gone when the box returns.
    if (form) form_.showingOutcome_ = false;
  }
  void DismissMessages() override { DismissMessageBoxes(); }

  std::optional<std::string> ChooseFile(const std::string& filter) override {
    form_.OpenDialog.Filter = FromUtf8(filter);
    if (!form_.OpenDialog.Execute()) return std::nullopt;
    return QFile::encodeName(form_.OpenDialog.FileName).toStdString();
  }

  void ProcessMessages() override { QCoreApplication::processEvents(); }

  void RememberFocus() override { form_.focusAtStart_ = form_.focusWidget(); }
  void RestoreFocus() override {
    if (form_.focusAtStart_ && form_.focusAtStart_->isEnabled()) {
      form_.focusAtStart_->setFocus(Qt::OtherFocusReason);
    }
  }

 private:
  TSDIAppForm& form_;
};

TSDIAppForm::TSDIAppForm(QWidget* parent)
    : QWidget(parent),
      logic_(dispatcher_),
      FirmwareFileName(logic_.FirmwareFileName),
      PortCount(logic_.PortCount),
      Language(logic_.Language),
      FirmwareData(logic_.Unit().Fields().FirmwareData),
      FirmwareSize(logic_.Unit().Fields().FirmwareSize),
      FirmwareCrc(logic_.Unit().Fields().FirmwareCrc),
      PortHandle(logic_.Unit().Fields().PortHandle),
      UpdateStatus(logic_.Unit().Fields().UpdateStatus),
      ShowMessage(DefaultMessageSink()),
      view_(std::make_unique<View>(*this)),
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
  BuildControls();
  logic_.Attach(view_.get());
  FormCreate(this);
}

TSDIAppForm::~TSDIAppForm() {
  logic_.WindowDestroyed();
  if (SDIAppForm == this) SDIAppForm = nullptr;
}

QWidget* TSDIAppForm::Widget(Control control) const {
  switch (control) {
    case Control::Image1: return Image1;
    case Control::Label1: return Label1;
    case Control::Label2: return Label2;
    case Control::Label_CRC: return Label_CRC;
    case Control::Label_CRC_FD: return Label_CRC_FD;
    case Control::Label4: return Label4;
    case Control::Label5: return Label5;
    case Control::Image2: return Image2;
    case Control::Label6: return Label6;
    case Control::CGauge1: return CGauge1;
    case Control::Label3: return Label3;
    case Control::ComboBox_Port: return ComboBox_Port;
    case Control::Button_Start: return Button_Start;
    case Control::ComboBox_File: return ComboBox_File;
    case Control::ComboBox_Lang: return ComboBox_Lang;
  }
  return nullptr;
}

bool TSDIAppForm::ControlOf(const QWidget* widget, Control* control) const {
  for (const ControlLayout& layout : kLayout) {
    if (Widget(layout.id) == widget) {
      *control = layout.id;
      return true;
    }
  }
  return false;
}

void TSDIAppForm::BuildControls() {
  InitRavikResources();
  SubstituteMissingFont();

  setWindowTitle(Text(kWindowCaption));
  setWindowIcon(QIcon(QStringLiteral(":/ravik/icon.png")));
  setWindowFlags(kFramedWindow);
  setFont(LayoutFont(kWindowFontPixels));
  resize(kClientWidth, kClientHeight);

  // Every control from the layout's table, back to front (creation order is
  // stacking order).
  for (const ControlLayout& layout : kLayout) {
    const QString text = layout.text ? Text(layout.text) : QString();
    QWidget* widget = nullptr;
    switch (layout.kind) {
      case ControlKind::Picture: {
        auto* image = new TImage(this);
        image->Stretch = layout.anchoring == Anchoring::Fill;
        widget = image;
        break;
      }
      case ControlKind::Label: {
        auto* label = new TLabel(QString(), this);
        if (layout.font != FontRole::Window) label->setFont(RoleFont(layout.font));
        if (const Rgb8* colour = TextColour(layout.id)) SetLabelColour(label, *colour);
        widget = label;
        break;
      }
      case ControlKind::Gauge:
        widget = new TCGauge(this);
        break;
      case ControlKind::ComboBox: {
        auto* combo = new TComboBox(this);
        combo->setFont(RoleFont(layout.font));
        combo->SetText(text);
        widget = combo;
        break;
      }
      case ControlKind::Button: {
        auto* button = new TButton(text, this);
        button->setFont(RoleFont(layout.font));
        widget = button;
        break;
      }
    }
    widget->setObjectName(QLatin1String(layout.name));
    if (layout.kind == ControlKind::Label) {
      // Sized to its text, from its top-left corner.
      widget->move(layout.left, layout.top);
      static_cast<TLabel*>(widget)->SetCaption(text);
    } else if (layout.anchoring == Anchoring::Fill) {
      widget->setGeometry(rect());
    } else {
      widget->setGeometry(layout.left, layout.top, layout.width, layout.height);
    }
    if (!layout.visible) widget->hide();
    if (!layout.enabled) widget->setEnabled(false);

    switch (layout.id) {
      case Control::Image1: Image1 = static_cast<TImage*>(widget); break;
      case Control::Label1: Label1 = static_cast<TLabel*>(widget); break;
      case Control::Label2: Label2 = static_cast<TLabel*>(widget); break;
      case Control::Label_CRC: Label_CRC = static_cast<TLabel*>(widget); break;
      case Control::Label_CRC_FD: Label_CRC_FD = static_cast<TLabel*>(widget); break;
      case Control::Label4: Label4 = static_cast<TLabel*>(widget); break;
      case Control::Label5: Label5 = static_cast<TLabel*>(widget); break;
      case Control::Image2: Image2 = static_cast<TImage*>(widget); break;
      case Control::Label6: Label6 = static_cast<TLabel*>(widget); break;
      case Control::CGauge1: CGauge1 = static_cast<TCGauge*>(widget); break;
      case Control::Label3: Label3 = static_cast<TLabel*>(widget); break;
      case Control::ComboBox_Port: ComboBox_Port = static_cast<TComboBox*>(widget); break;
      case Control::Button_Start: Button_Start = static_cast<TButton*>(widget); break;
      case Control::ComboBox_File: ComboBox_File = static_cast<TComboBox*>(widget); break;
      case Control::ComboBox_Lang: ComboBox_Lang = static_cast<TComboBox*>(widget); break;
    }
  }

  Image1->SetPicture(QPixmap(QStringLiteral(":/ravik/background.png")));
  Image2->SetPicture(QPixmap(QStringLiteral(":/ravik/logo.png")));
  CGauge1->ForeColor = ToQColor(kGaugeBar);
  CGauge1->BackColor = ToQColor(kGaugeField);
  CGauge1->BorderColor = ToQColor(kGaugeBorder);
  ComboBox_Lang->setMaxVisibleItems(kDropDownRows);
  for (const char* entry : kLanguageEntries) ComboBox_Lang->addItem(Text(entry));
  ComboBox_Lang->setCurrentIndex(-1);
  ComboBox_Lang->SetText(Text(LayoutOf(Control::ComboBox_Lang).text));

  for (size_t i = 0; i + 1 < kTabOrder.size(); ++i) setTabOrder(Widget(kTabOrder[i]), Widget(kTabOrder[i + 1]));

  // The handlers (ComboBox_PortChange, FileOpen1Execute) run from the
  // logic, which then says whether the list opens.
  ComboBox_Port->OnDropDown = [this] { return logic_.DropDownList(Control::ComboBox_Port); };
  ComboBox_File->OnDropDown = [this] { return logic_.DropDownList(Control::ComboBox_File); };
  connect(Button_Start, &QPushButton::clicked, this, [this] { Button_StartClick(Button_Start); });
  connect(ComboBox_Lang, &QComboBox::activated, this, [this] { ComboBox_LangSelect(ComboBox_Lang); });
  OpenDialog.OnShow = [this] { OpenDialogShow(this); };
}

// ---------------------------------------------------------------------------
// Creation and placement

void TSDIAppForm::FormCreate(QObject* /*Sender*/) {
  // Qt paints every widget into a back buffer; there is nothing to switch on.
  logic_.FormCreate();
}

void TSDIAppForm::CentreHorizontally(QWidget* control) {
  Control id;
  if (ControlOf(control, &id)) {
    logic_.CentreHorizontally(id);
  } else {
    control->move(CentredLeft(width(), control->width()), control->y());
  }
}

void TSDIAppForm::AlignRight(QWidget* control) {
  Control id;
  if (ControlOf(control, &id)) {
    logic_.AlignRight(id);
  } else {
    control->move(RightAlignedLeft(width(), control->width()), control->y());
  }
}

void TSDIAppForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Image1->setGeometry(rect());
  logic_.ApplyAnchors();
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
  logic_.CloseWindow();
  event->accept();
}

void TSDIAppForm::FormCloseQuery(QObject* /*Sender*/, bool& /*CanClose*/) { logic_.FormCloseQuery(); }

void TSDIAppForm::FormClose(QObject* /*Sender*/) { logic_.FormClose(); }

void TSDIAppForm::FormDestroy(QObject* /*Sender*/) { logic_.FormDestroy(); }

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

// ---------------------------------------------------------------------------
// The handlers: the window's shared logic does what each of them does.

void TSDIAppForm::ComboBox_LangSelect(QObject* /*Sender*/) { logic_.ComboBox_LangSelect(); }

void TSDIAppForm::ComboBox_PortChange(QObject* /*Sender*/) { logic_.ComboBox_PortChange(); }

void TSDIAppForm::OpenDialogShow(QObject* /*Sender*/) {}

void TSDIAppForm::FileOpen1Execute(QObject* /*Sender*/) { logic_.FileOpen1Execute(); }

void TSDIAppForm::OpenPort(const QString& PortName) { logic_.OpenPort(QFile::encodeName(PortName).toStdString()); }

void TSDIAppForm::Button_StartClick(QObject* /*Sender*/) { logic_.Button_StartClick(); }

void TSDIAppForm::ShowProgress(const ravik::UpdateProgress& progress) { logic_.ShowProgress(progress); }
