#include "window_logic.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "image/firmware_image.h"
#include "serial/port_discovery.h"
#include "texts/fault_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::ui {

using namespace ravik::texts;

bool FindControl(std::string_view name, Control* found) {
  for (const ControlLayout& layout : kLayout) {
    if (name == layout.name) {
      *found = layout.id;
      return true;
    }
  }
  return false;
}

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::vector<FilterEntry> ParseFilter(const std::string& filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<FilterEntry> entries;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FilterEntry entry{Trimmed(parts[i]), {}};
    for (const std::string& raw : Split(parts[i + 1], ';')) {
      std::string pattern = Trimmed(raw);
      if (!pattern.empty()) entry.patterns.push_back(std::move(pattern));
    }
    if (entry.patterns.empty()) entry.patterns.emplace_back("*.*");
    entries.push_back(std::move(entry));
  }
  return entries;
}

MainWindowLogic::MainWindowLogic(Dispatcher& dispatcher)
    : unit_(nullptr, dispatcher), deviceDirectory_(serial::kDefaultDeviceDir) {
  unit_.OnReport = [this](UpdateUnit&, const UpdateProgress& progress) { ShowProgress(progress); };
}

MainWindowLogic::~MainWindowLogic() {
  // Any report still on its way finds no window to show it in.
  unit_.OnReport = nullptr;
}

void MainWindowLogic::Attach(WindowView* view) {
  view_ = view;
  anchors_.clear();
  // Taken from the layout, in the layout's own frame.
  for (const ControlLayout& layout : kLayout) {
    if (layout.anchoring != Anchoring::LeftBottom && layout.anchoring != Anchoring::Bottom) continue;
    const bool centred = layout.anchoring == Anchoring::Bottom;
    anchors_.push_back(Anchor{layout.id, centred, kClientHeight - layout.top,
                              view_->Left(layout.id) + view_->Width(layout.id) / 2.0});
  }
}

// ---------------------------------------------------------------------------
// Creation and placement

void MainWindowLogic::FormCreate() {
  PortCount = 0;
  FirmwareFileName = std::to_string(0);
  // No port is open; the image file is never held past its loading.
  unit_.Fields().PortHandle.reset();
  for (Control control : kCentredAtCreation) CentreHorizontally(control);
  for (Control control : kRightAlignedAtCreation) AlignRight(control);
  Language = 0;
}

MainWindowLogic::Anchor* MainWindowLogic::FindAnchor(Control control) {
  for (Anchor& anchor : anchors_) {
    if (anchor.control == control) return &anchor;
  }
  return nullptr;
}

// The rule is applied at the client width the window has now. A centred
// control's anchor is the same rule in the layout's width, so a window that
// happens to be tiny at this moment cannot push it off for good.
void MainWindowLogic::CentreHorizontally(Control control) {
  const int width = view_->Width(control);
  view_->Move(control, CentredLeft(view_->ClientWidth(), width), view_->Top(control));
  Anchor* anchor = FindAnchor(control);
  if (anchor && anchor->centred) anchor->layoutCentre = CentredLeft(kClientWidth, width) + width / 2.0;
}

// Only the layout's right-aligned controls use this, and they are anchored to
// the left: their new left edge is their anchor.
void MainWindowLogic::AlignRight(Control control) {
  view_->Move(control, RightAlignedLeft(view_->ClientWidth(), view_->Width(control)), view_->Top(control));
}

void MainWindowLogic::SetLabelCaption(Control label, const std::string& text) {
  const int oldWidth = view_->Width(label);
  view_->SetText(label, text);
  Anchor* anchor = FindAnchor(label);
  if (anchor && anchor->centred) anchor->layoutCentre += (view_->Width(label) - oldWidth) / 2.0;
}

void MainWindowLogic::ApplyAnchors() {
  if (!view_) return;
  const int clientWidth = view_->ClientWidth();
  const int clientHeight = view_->ClientHeight();
  for (const Anchor& anchor : anchors_) {
    int left = view_->Left(anchor.control);
    if (anchor.centred) {
      // Halves round up, also below zero, as the Qt window always did.
      left = static_cast<int>(
          std::floor(anchor.layoutCentre * clientWidth / kClientWidth - view_->Width(anchor.control) / 2.0 + 0.5));
    }
    view_->Move(anchor.control, left, clientHeight - anchor.bottomGap);
  }
}

// ---------------------------------------------------------------------------
// Closing

void MainWindowLogic::StopRunningUpdate() {
  // Every close leaves the closing code, an update running or not, through
  // the one place that keeps an update's first cause; a running worker's port
  // calls are cancelled, the port closed, and the worker waited for unless we
  // are inside one of its synchronized calls.
  unit_.RecordClosing();
  unit_.Stop(kCloseWait);
}

void MainWindowLogic::FormCloseQuery() { StopRunningUpdate(); }

void MainWindowLogic::FormClose() {
  closing_ = true;
  StopRunningUpdate();
  // A box that the end of an update is showing would keep the program
  // alive after its window is gone.
  if (view_) view_->DismissMessages();
}

void MainWindowLogic::FormDestroy() {
  closing_ = true;
  StopRunningUpdate();
}

void MainWindowLogic::CloseWindow() {
  FormCloseQuery();
  FormClose();
}

void MainWindowLogic::WindowDestroyed() {
  if (destroyed_) return;
  destroyed_ = true;
  FormDestroy();
}

bool MainWindowLogic::DropDownList(Control list) {
  const std::weak_ptr<bool> alive = alive_;
  if (list == Control::ComboBox_Port) {
    ComboBox_PortChange();
  } else if (list == Control::ComboBox_File) {
    FileOpen1Execute();
  }
  // The handler may have shown a modal dialog or box, during which anything
  // can have happened to the window.
  if (alive.expired() || closing_ || !view_) return false;
  return view_->IsEnabled(list) && view_->IsVisible(list) && view_->EntryCount(list) > 0;
}

// ---------------------------------------------------------------------------
// Messages

void MainWindowLogic::Message(const BilingualText& text, MessageKind kind) {
  view_->ShowMessage(Pick(text), Pick(kErrorCaption), kind);
}

// ---------------------------------------------------------------------------
// Language

void MainWindowLogic::ComboBox_LangSelect() {
  const uint8_t language = view_->SelectedIndex(Control::ComboBox_Lang) == 1 ? kEnglish : kRussian;
  const uint8_t previous = language == kEnglish ? kRussian : kEnglish;
  Language = language;
  if (view_->Text(Control::ComboBox_Port) == PickUtf8(kPortPlaceholder, previous)) {
    view_->SetText(Control::ComboBox_Port, Pick(kPortPlaceholder));
  }
  if (view_->Text(Control::ComboBox_File) == PickUtf8(kFilePlaceholder, previous)) {
    view_->SetText(Control::ComboBox_File, Pick(kFilePlaceholder));
  }
  view_->SetText(Control::Button_Start, Pick(kStartCaption));
  SetLabelCaption(Control::Label4, Pick(kSuccessLabel));
  SetLabelCaption(Control::Label5, Pick(kFailureLabel));
  CentreHorizontally(Control::Label4);
  CentreHorizontally(Control::Label5);
  CentreHorizontally(Control::Label6);
}

// ---------------------------------------------------------------------------
// Port discovery, file choice, Start and progress

void MainWindowLogic::ComboBox_PortChange() {
  PortCount = 0;
  const std::vector<std::string> names = serial::ProbePorts(deviceDirectory_);
  PortCount = static_cast<int32_t>(names.size());
  // The text stays empty until the user picks an entry.
  view_->SetEntries(Control::ComboBox_Port, names);
  if (PortCount != 0) {
    if (FirmwareFileName != "0") view_->SetEnabled(Control::Button_Start, true);
    return;
  }
  Message(kNoDeviceMessage);
  view_->SetText(Control::ComboBox_Port, Pick(kPortPlaceholder));
}

void MainWindowLogic::HideResults() {
  view_->SetVisible(Control::Label4, false);
  view_->SetVisible(Control::Label5, false);
  view_->SetVisible(Control::Label6, false);
  view_->SetProgress(0);
}

void MainWindowLogic::FileOpen1Execute() {
  const std::optional<std::string> chosen = view_->ChooseFile(Pick(kFirmwareFilter));
  if (chosen) OpenFirmwareFile(*chosen);
}

void MainWindowLogic::OpenFirmwareFile(const std::string& path) {
  FirmwareImage image;
  const LoadResult loaded = image.Load(path);
  const SharedImagePtr shared = MakeSharedImage(std::move(image));
  // An update that runs keeps its image, and the window keeps showing it.
  if (!unit_.SetImage(shared)) return;
  HideResults();
  FirmwareFileName = shared ? shared->bareName : path;
  if (!loaded.ok()) {
    // No image is held now; say so at once rather than at the next Start.
    view_->SetText(Control::ComboBox_File, Pick(kFilePlaceholder));
    Message(kFileErrorMessage);
    return;
  }
  view_->SetText(Control::ComboBox_File, FirmwareFileName);
  if (PortCount != 0) view_->SetEnabled(Control::Button_Start, true);
  char crc[16];
  std::snprintf(crc, sizeof crc, "$%08X", static_cast<unsigned>(unit_.Fields().FirmwareCrc));
  view_->SetText(Control::Label_CRC, crc);
}

void MainWindowLogic::OpenPort(const std::string& portName) {
  const serial::OpenResult opened = unit_.Open(portName, deviceDirectory_);
  lastPortError_ = opened.port || unit_.Fields().PortHandle ? std::string() : OpenResultText(opened, Language);
}

void MainWindowLogic::RestoreFocus() {
  if (!closing_) view_->RestoreFocus();
}

// After a Start that ran no update.
void MainWindowLogic::GiveControlsBack() {
  view_->SetEnabled(Control::Button_Start, true);
  view_->SetEnabled(Control::ComboBox_File, true);
  view_->SetEnabled(Control::ComboBox_Port, true);
  view_->SetEnabled(Control::ComboBox_Lang, true);
  RestoreFocus();
}

void MainWindowLogic::Button_StartClick() {
  // The controls are switched off below, and a toolkit moves the focus on
  // from a control it switches off; it is put back when they are on again.
  view_->RememberFocus();
  HideResults();
  const std::string portName = view_->Text(Control::ComboBox_Port);
  view_->SetEnabled(Control::ComboBox_Port, false);
  if (!unit_.Fields().PortHandle) OpenPort(portName);

  if (unit_.Fields().UpdateStatus.load() != StatusOk) {
    Message(kPortOpenErrorMessage);
    GiveControlsBack();
    return;
  }
  if (unit_.Fields().FirmwareSize != 0) {
    view_->SetEnabled(Control::Button_Start, false);
    view_->SetEnabled(Control::ComboBox_File, false);
    view_->SetEnabled(Control::ComboBox_Lang, false);
    view_->SetBorderless(true);
    view_->SetVisible(Control::CGauge1, true);
    view_->SetVisible(Control::Label6, true);
    // The unit's worker, created suspended at the top priority, resumed.
    if (unit_.Start()) return;
    // Refused, so nothing runs: the window is given back as it was.
    view_->SetBorderless(false);
    GiveControlsBack();
    return;
  }
  // The port stays open, and the next Start uses it.
  Message(kFileErrorMessage);
}

void MainWindowLogic::ShowProgress(const UpdateProgress& progress) {
  if (!view_) return;
  const std::weak_ptr<bool> alive = alive_;
  view_->SetProgress(progress.percent);
  SetLabelCaption(Control::Label6, std::to_string(progress.percent) + "%");
  if (progress.finished) {
    const int32_t status = unit_.Fields().UpdateStatus.load();
    if (status == StatusOk) {
      view_->SetVisible(Control::Label4, true);
    } else {
      Message(*OutcomeMessage(status), MessageKind::Outcome);
      if (alive.expired()) return;
      view_->SetVisible(Control::Label5, true);
    }
    view_->SetBorderless(false);
    view_->SetEnabled(Control::Button_Start, true);
    view_->SetEnabled(Control::ComboBox_File, true);
    view_->SetEnabled(Control::ComboBox_Lang, true);
    ClosePort(unit_.Fields());
    view_->SetEnabled(Control::ComboBox_Port, true);
    RestoreFocus();
  }
  view_->ProcessMessages();
}

}  // namespace ravik::ui
