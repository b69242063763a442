/*
 * Builds and runs the main window from the layout's tables with plain Win32 controls. TSDIAppForm
 * owns the window, fonts, brushes and a composed background; its nested View is the interface
 * through which the window's logic reads and changes the controls. Window messages enter through
 * WindowProc, go to Handle, and from there to the logic or the painting methods. Labels, the logo
 * and the gauge have window classes of their own, whose procedures reach the form through the
 * global SDIAppForm and copy their background from the composed picture. Create must succeed
 * before Show, and it attaches the view to the logic only after the controls exist.
 */
#include "win32_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "texts/texts.h"
#include "win32_faces.h"
#include "win32_resources.h"

namespace ravik::ui {

// The first form constructed; its destructor sets this back to null. The static procedures of the
// child windows have no pointer of their own to the form and test this one before use.
TSDIAppForm* SDIAppForm = nullptr;

namespace {

using win32::Utf8ToWide;
using win32::WideToUtf8;

// A sizeable frame with the system menu and minimize, no maximize; without a
// frame while an update runs.
constexpr DWORD kFramedStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME |
                               WS_CLIPCHILDREN;
// WS_CLIPCHILDREN, here as in the framed style, keeps the background's painting from running over
// the controls.
constexpr DWORD kBorderlessStyle = WS_POPUP | WS_CLIPCHILDREN;

constexpr wchar_t kLabelClass[] = L"RavikLabel";
constexpr wchar_t kPictureClass[] = L"RavikPicture";
constexpr wchar_t kGaugeClass[] = L"RavikGauge";

COLORREF ToColorRef(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

// The frame a focused field gets on Linux: Qt's Fusion style outlines it in
// the selection colour darkened by a fifth (68,117,157 gives 54,94,126).
Rgb FocusFrameColour(const StyleColours& colours) {
  // Multiplies by 100/125 and rounds to the nearest: for 157, (15700 + 62) / 125 gives 126. The
  // arithmetic is done in int, so a byte cannot overflow.
  const auto darker = [](std::uint8_t value) { return static_cast<std::uint8_t>((value * 100 + 62) / 125); };
  return Rgb{darker(colours.selection.red), darker(colours.selection.green), darker(colours.selection.blue)};
}
COLORREF ToColorRef(Rgb8 colour) { return RGB(colour.red, colour.green, colour.blue); }

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  // One character more than the length, for the terminator. The text is then cut to what was
  // really copied, since the reported length may be larger than the text.
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

// Makes the message box that is being activated topmost. MB_TOPMOST asks
// for the same, but Wine leaves the box an ordinary window, and a click on
// the main window then raised the window over it.
LRESULT CALLBACK KeepBoxInFront(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = {};
    ::GetClassNameW(box, name, 16);
    // #32770 is the system's class for dialogs and message boxes; activation of other windows
    // passes through untouched.
    if (wcscmp(name, L"#32770") == 0) {
      ::SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// Where a child window lies in its parent's client area.
RECT ChildRect(HWND child) {
  // GetWindowRect answers in screen coordinates; mapping both corners makes them relative to the
  // parent.
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace

// A combo box's frame and arrow button in the style's colours, over what the
// system's theme drew: the edit field inside paints itself in the field's
// colours (WM_CTLCOLOREDIT).
LRESULT CALLBACK TSDIAppForm::ComboProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR) {
  // The system paints first and the style's frame goes on top; the other way round, the theme
  // would cover it. The subclass is removed on WM_NCDESTROY, the last message the combo box gets.
  const LRESULT result = ::DefSubclassProc(combo, message, wParam, lParam);
  if (message == WM_PAINT && SDIAppForm) SDIAppForm->PaintComboFrame(combo);
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(combo, ComboProc, 0);
  return result;
}

// Runs after the combo box's own WM_PAINT has finished, so it draws through GetDC and not
// BeginPaint. Focus is looked up with ControlWindowOf because it sits in the edit field inside the
// combo box, not in the combo box itself.
void TSDIAppForm::PaintComboFrame(HWND combo) {
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof parts;
  if (!::GetComboBoxInfo(combo, &parts)) return;
  RECT outer{};
  ::GetClientRect(combo, &outer);
  HDC dc = ::GetDC(combo);
  const bool enabled = ::IsWindowEnabled(combo);
  // One focus at a time, drawn as on Linux: the focused field's frame.
  const bool focused = ControlWindowOf(::GetFocus()) == combo;
  HBRUSH border = ::CreateSolidBrush(ToColorRef(focused ? FocusFrameColour(colours_) : colours_.border));
  HBRUSH field = ::CreateSolidBrush(ToColorRef(colours_.field));
  ::FrameRect(dc, &outer, border);
  // Between the frame and the edit field, and the button.
  RECT inner = outer;
  ::InflateRect(&inner, -1, -1);
  RECT item = parts.rcItem;
  HRGN around = ::CreateRectRgnIndirect(&inner);
  // The edit field's rectangle is cut out of the filled region, so its text is not painted over.
  // The arrow button's place is filled and gets its triangle below.
  HRGN edit = ::CreateRectRgnIndirect(&item);
  ::CombineRgn(around, around, edit, RGN_DIFF);
  ::FillRgn(dc, around, field);
  ::DeleteObject(edit);
  ::DeleteObject(around);
  // The arrow: a small triangle pointing down, in the text's colour.
  const RECT& button = parts.rcButton;
  const int cx = (button.left + button.right) / 2;
  const int cy = (button.top + button.bottom) / 2;
  HPEN pen = ::CreatePen(PS_SOLID, 1, ToColorRef(enabled ? colours_.text : colours_.textDisabled));
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  // LineTo leaves out its end point, so the rows are 9, 7, 5 and 3 pixels wide: row 0 covers cx -
  // 4 to cx + 4, row 3 covers cx - 1 to cx + 1.
  for (int row = 0; row < 4; ++row) {
    ::MoveToEx(dc, cx - 4 + row, cy - 2 + row, nullptr);
    ::LineTo(dc, cx + 5 - row, cy - 2 + row);
  }
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
  ::DeleteObject(field);
  ::DeleteObject(border);
  ::ReleaseDC(combo, dc);
}

// "Bahnschrift Condensed" comes with Windows 10 and later. Where it is
// missing the same condensed stand-in as on Linux, then the narrow and plain
// faces of older Windows.
const wchar_t* LayoutFace() {
  // The search runs once, on the first call. The converted name is static as well, because the
  // returned pointer may point into it and is kept for the program's life.
  static const wchar_t* face = [] {
    static const std::wstring layoutFace = Utf8ToWide(kFontFamily);
    for (const wchar_t* candidate : {layoutFace.c_str(), L"DejaVu Sans Condensed", L"Arial Narrow",
                                     L"Segoe UI", L"Tahoma"}) {
      if (ravik::win32::HasFace(candidate)) return candidate;
    }
    // Returned even though it was not found; GDI then substitutes a face when the font is made.
    return L"Tahoma";
  }();
  return face;
}

// ---------------------------------------------------------------------------
// The native controls, as the window's logic asks for them.

class TSDIAppForm::View final : public WindowView {
 public:
  explicit View(TSDIAppForm& form) : form_(form) {}

  int ClientWidth() const override { return ClientRect().right; }
  int ClientHeight() const override { return ClientRect().bottom; }
  // Image1 has no window of its own, so its place and size are answered from the client area:
  // origin 0, 0 and the full client width.
  int Left(Control control) const override { return control == Control::Image1 ? 0 : Rect(control).left; }
  int Top(Control control) const override { return control == Control::Image1 ? 0 : Rect(control).top; }
  int Width(Control control) const override {
    if (control == Control::Image1) return ClientWidth();
    const RECT rect = Rect(control);
    return rect.right - rect.left;
  }
  void Move(Control control, int left, int top) override {
    // The background follows the client area and cannot be moved.
    if (control == Control::Image1) return;
    ::SetWindowPos(form_.Window(control), nullptr, left, top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  std::string Text(Control control) const override {
    HWND window = form_.Window(control);
    return window ? WideToUtf8(WindowText(window)) : std::string();
  }
  void SetText(Control control, const std::string& text) override {
    HWND window = form_.Window(control);
    if (!window) return;
    ::SetWindowTextW(window, Utf8ToWide(text).c_str());
    switch (LayoutOf(control).kind) {
      case ControlKind::Label:
        // A label is as wide as its text, so new text needs a new size; the call repaints it too.
        form_.SizeLabelToText(control);
        break;
      case ControlKind::ComboBox:
        // Shown from its start, as an edit field without the focus shows it.
        ::SendMessageW(window, CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
        break;
      default:
        ::InvalidateRect(window, nullptr, FALSE);
        break;
    }
  }
  void SetVisible(Control control, bool visible) override {
    if (HWND window = form_.Window(control)) ::ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
  }
  void SetEnabled(Control control, bool enabled) override {
    if (HWND window = form_.Window(control)) ::EnableWindow(window, enabled ? TRUE : FALSE);
  }
  bool IsVisible(Control control) const override {
    HWND window = form_.Window(control);
    // IsWindowVisible also looks at the parent, so while the form itself is hidden this is false
    // even for a control that is set to be shown.
    return window && ::IsWindowVisible(window);
  }
  bool IsEnabled(Control control) const override {
    HWND window = form_.Window(control);
    return window && ::IsWindowEnabled(window);
  }
  void SetProgress(int value) override {
    const int clamped = std::clamp(value, kGaugeMin, kGaugeMax);
    // Compared after clamping, so a value that repeats, or that stays beyond the same end of the
    // range, costs no repaint.
    if (clamped == form_.gaugeValue_) return;
    form_.gaugeValue_ = clamped;
    // Range 0 to 100: the shown percentage is the value.
    ::InvalidateRect(form_.Window(Control::CGauge1), nullptr, FALSE);
  }

  int SelectedIndex(Control control) const override {
    const LRESULT index = ::SendMessageW(form_.Window(control), CB_GETCURSEL, 0, 0);
    // CB_ERR means that nothing is selected, as when the text was set without picking an entry.
    return index == CB_ERR ? -1 : static_cast<int>(index);
  }
  void SetEntries(Control control, const std::vector<std::string>& entries) override {
    HWND combo = form_.Window(control);
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // Filling the list also clears the field: after the last entry the selection and the text are
    // emptied. A caller that wants a text shown must set it afterwards.
    for (const std::string& entry : entries) {
      ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entry).c_str()));
    }
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SetWindowTextW(combo, L"");
  }
  int EntryCount(Control control) const override {
    HWND combo = form_.Window(control);
    const LRESULT count = combo ? ::SendMessageW(combo, CB_GETCOUNT, 0, 0) : 0;
    // No window and CB_ERR both count as an empty list.
    return count == CB_ERR ? 0 : static_cast<int>(count);
  }

  void SetBorderless(bool borderless) override { form_.SetBorderless(borderless); }

  // No owner window, OK only, as BehaviourOf says: a box that blocks the
  // program is task-modal (MB_TASKMODAL keeps it ownerless); one kept in
  // front is topmost (MB_TOPMOST), since without an owner nothing else keeps
  // it above the window. Every box comes up as the foreground window.
  void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override {
    const MessageBehaviour behaviour = BehaviourOf(kind);
    UINT style = MB_OK | MB_SETFOREGROUND;
    if (behaviour.blocksProgram) style |= MB_TASKMODAL;
    HHOOK inFront = nullptr;
    if (behaviour.keptInFront) {
      style |= MB_TOPMOST;
      // Set before the box is made, because activation happens inside MessageBoxW, and limited to
      // this thread. If the hook cannot be set, MB_TOPMOST alone remains.
      inFront = ::SetWindowsHookExW(WH_CBT, KeepBoxInFront, nullptr, ::GetCurrentThreadId());
    }
    // A count and not a flag: the box pumps messages while it is open, so a call dispatched from
    // there can put up a second box. DismissMessages relies on it.
    ++form_.boxesUp_;
    ::MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), style);
    --form_.boxesUp_;
    if (inFront) ::UnhookWindowsHookEx(inFront);
  }
  void DismissMessages() override {
    // Without a box of ours open nothing is posted, so a file dialog standing alone is not
    // answered by mistake.
    if (form_.boxesUp_ == 0) return;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
          wchar_t name[16] = {};
          ::GetClassNameW(window, name, 16);
          // Posted as a press of OK, so the box closes from its own message loop. MessageBoxW
          // therefore returns after this method has, not during it.
          if (wcscmp(name, L"#32770") == 0) ::PostMessageW(window, WM_COMMAND, IDOK, 0);
          return TRUE;
        },
        0);
  }

  std::optional<std::string> ChooseFile(const std::string& filter) override {
    // "desc|patterns|..." becomes the dialog's "desc\0patterns\0...\0\0".
    std::wstring dialogFilter;
    // An entry "Images" with the patterns *.bin and *.hex becomes "Images", a null, "*.bin;*.hex",
    // a null. The extra null after the loop ends the whole list.
    for (const FilterEntry& entry : ParseFilter(filter)) {
      std::string patterns;
      for (const std::string& pattern : entry.patterns) {
        if (!patterns.empty()) patterns += ';';
        patterns += pattern;
      }
      dialogFilter += Utf8ToWide(entry.description);
      dialogFilter += L'\0';
      dialogFilter += Utf8ToWide(patterns);
      dialogFilter += L'\0';
    }
    dialogFilter += L'\0';
    // Room for the longest path Windows accepts. It starts with a null, so the dialog opens
    // without a proposed name.
    std::wstring path(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = form_.window_;
    dialog.lpstrFilter = dialogFilter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancel and a failed dialog look the same to the caller: no file.
    if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
    // Drops the unused rest of the buffer, which would otherwise stay in the string as nulls.
    path.resize(wcslen(path.c_str()));
    if (path.empty()) return std::nullopt;
    return WideToUtf8(path);
  }

  void ProcessMessages() override {
    MSG message;
    // Empties the queue without waiting. Handlers run from inside this call, so the logic can be
    // entered again and the window may be gone when it returns.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Left for the loop that is waiting for it.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      // The same order as in the program's main loop, so Tab and Enter work during a long task
      // too.
      if (!form_.PreTranslate(&message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }

  // Stores the control that is a direct child of the form, not the edit field inside a combo box
  // that may really hold the focus.
  void RememberFocus() override { form_.focusAtStart_ = form_.ControlWindowOf(::GetFocus()); }
  void RestoreFocus() override {
    HWND control = form_.focusAtStart_;
    // The control may have been disabled or destroyed since the focus was remembered; then the
    // focus stays where it is.
    if (control && ::IsWindow(control) && ::IsWindowEnabled(control)) ::SetFocus(control);
  }

 private:
  RECT ClientRect() const {
    RECT rect{};
    ::GetClientRect(form_.window_, &rect);
    return rect;
  }
  RECT Rect(Control control) const { return ChildRect(form_.Window(control)); }

  // The form owns this view through view_, so the reference stays valid for the view's life.
  TSDIAppForm& form_;
};

// ---------------------------------------------------------------------------
// Creation

TSDIAppForm::TSDIAppForm(HINSTANCE instance, const StyleColours& colours)
    : instance_(instance), colours_(colours), logic_(dispatcher_), view_(std::make_unique<View>(*this)) {
  if (!SDIAppForm) SDIAppForm = this;
  // Both brushes live as long as the form. The field brush is also handed to the system in answer
  // to the WM_CTLCOLOR messages, which use it without taking it over.
  fieldBrush_ = ::CreateSolidBrush(ToColorRef(colours_.field));
  windowBrush_ = ::CreateSolidBrush(ToColorRef(colours_.window));
}

TSDIAppForm::~TSDIAppForm() {
  // Sends WM_DESTROY and WM_NCDESTROY while the form's members are still alive. After an ordinary
  // close window_ is already null and this is skipped.
  if (window_) ::DestroyWindow(window_);
  dispatcher_.SetWindow(nullptr);
  // Once only: a destroyed window has run it from WM_DESTROY already.
  logic_.WindowDestroyed();
  // Controls with the window's font share one handle, so it is left out here and deleted once
  // below. The fonts go after the windows that used them.
  for (ControlWindow& control : controls_) {
    if (control.font && control.font != windowFont_) ::DeleteObject(control.font);
  }
  if (windowFont_) ::DeleteObject(windowFont_);
  // A bitmap cannot be deleted while it is selected, so the context gets its first bitmap back
  // before both are freed.
  if (composite_) {
    ::SelectObject(composite_, compositeOld_);
    ::DeleteDC(composite_);
  }
  if (compositeBitmap_) ::DeleteObject(compositeBitmap_);
  ::DeleteObject(fieldBrush_);
  ::DeleteObject(windowBrush_);
  if (SDIAppForm == this) SDIAppForm = nullptr;
}

void TSDIAppForm::RegisterClasses(HINSTANCE instance) {
  // Classes belong to the process, so a second form reuses them. Results are not checked here: a
  // main class that failed to register shows up as a null window in Create.
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = WindowProc;
  main.hInstance = instance;
  main.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  main.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(RAVIK_IDI_MAINICON));
  main.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(RAVIK_IDI_MAINICON), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  main.lpszClassName = kWindowClassName;
  ::RegisterClassExW(&main);

  WNDCLASSEXW child{};
  child.cbSize = sizeof child;
  child.hInstance = instance;
  child.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The three child classes differ only in name and procedure, so one structure is refilled for
  // each of them.
  for (auto [name, procedure] : {std::pair{kLabelClass, &LabelProc}, std::pair{kPictureClass, &PictureProc},
                                 std::pair{kGaugeClass, &GaugeProc}}) {
    child.lpszClassName = name;
    child.lpfnWndProc = procedure;
    ::RegisterClassExW(&child);
  }
}

// Makes a new font on each call, and the caller has to delete it; BuildControls stores the result
// in the control's entry for the destructor.
HFONT TSDIAppForm::MakeFont(FontRole role) const {
  LOGFONTW font{};
  switch (role) {
    case FontRole::Window:
      font.lfHeight = -kWindowFontPixels;  // negative: the character height
      font.lfCharSet = DEFAULT_CHARSET;
      break;
    case FontRole::Control:
      font.lfHeight = -kControlFontPixels;
      font.lfCharSet = RUSSIAN_CHARSET;
      break;
    case FontRole::ControlCell:
      // A cell includes the space above the letters that the character height leaves out, so the
      // same number gives smaller letters than FontRole::Control in a face that has such space.
      font.lfHeight = kControlFontPixels;  // positive: the cell height
      font.lfCharSet = RUSSIAN_CHARSET;
      break;
  }
  font.lfWeight = FW_NORMAL;
  font.lfQuality = DEFAULT_QUALITY;
  wcsncpy(font.lfFaceName, LayoutFace(), LF_FACESIZE - 1);
  return ::CreateFontIndirectW(&font);
}

// The order matters: labels are measured with their fonts and painted over the composed
// background, and FormCreate works through the view on controls that must already exist. On false,
// only the window failed and nothing after it was tried.
bool TSDIAppForm::Create() {
  RegisterClasses(instance_);
  // The whole window, frame included, at the centre of the screen.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kFramedStyle, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // `this` travels as the creation parameter; WindowProc stores it on WM_NCCREATE, so window_ is
  // set before this call returns.
  window_ = ::CreateWindowExW(0, kWindowClassName, Utf8ToWide(texts::kWindowCaption).c_str(), kFramedStyle, left,
                              top, width, height, nullptr, nullptr, instance_, this);
  if (!window_) return false;
  // Calls posted earlier than this are dropped, so it comes before FormCreate starts the logic.
  dispatcher_.SetWindow(window_);
  windowFont_ = MakeFont(FontRole::Window);
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  logo_ = Picture::FromResource(RAVIK_IDR_LOGO);
  ComposeBackground();
  BuildControls();
  logic_.Attach(view_.get());
  logic_.FormCreate();
  return true;
}

void TSDIAppForm::Show(int showCommand) {
  ::ShowWindow(window_, showCommand);
  ::UpdateWindow(window_);
  if (HWND first = Window(kTabOrder.front())) ::SetFocus(first);
}

void TSDIAppForm::BuildControls() {
  // Back to front, from the layout's table. Image1 is the window's own
  // background: every other control lies over it.
  for (const ControlLayout& layout : kLayout) {
    // The control's enum value is the index, the same number that OnCommand and PaintLabel get
    // back from the window's id.
    ControlWindow& control = controls_[static_cast<size_t>(layout.id)];
    // The entry keeps a null window, which is why the view answers for Image1 itself.
    if (layout.anchoring == Anchoring::Fill) continue;
    const std::wstring text = layout.text ? Utf8ToWide(layout.text) : std::wstring();
    DWORD style = WS_CHILD | (layout.visible ? WS_VISIBLE : 0) | (layout.enabled ? 0 : WS_DISABLED);
    const wchar_t* className = kLabelClass;
    int height = layout.height;
    switch (layout.kind) {
      case ControlKind::Label:
        break;
      case ControlKind::Picture:
        className = kPictureClass;
        break;
      case ControlKind::Gauge:
        className = kGaugeClass;
        break;
      case ControlKind::ComboBox:
        className = WC_COMBOBOXW;
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
        break;
      case ControlKind::Button:
        className = WC_BUTTONW;
        // BS_OWNERDRAW brings WM_DRAWITEM, which leads to DrawButton. Without BS_NOTIFY the button
        // would not send BN_SETFOCUS, and lastFocus_ would miss it.
        style |= WS_TABSTOP | BS_OWNERDRAW | BS_NOTIFY;
        break;
    }
    control.window = ::CreateWindowExW(0, className, text.c_str(), style, layout.left, layout.top, layout.width,
                                       height, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(layout.id))),
                                       instance_, nullptr);
    // Either the shared window font or one owned by this control; the destructor tells them apart
    // by comparing handles.
    control.font = layout.font == FontRole::Window ? windowFont_ : MakeFont(layout.font);
    ::SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(control.font), FALSE);
    // Only after the control's font is stored, since the text is measured with it.
    if (layout.kind == ControlKind::Label) SizeLabelToText(layout.id);
    if (layout.kind == ControlKind::ComboBox) {
      ::SendMessageW(control.window, CB_SETMINVISIBLE, kDropDownRows, 0);
      // After WM_SETFONT, because a new font changes the combo box's own height.
      SetComboHeight(control.window, layout.height);
      // The edit field inside keeps a pixel's margin, so a short selector
      // such as the language list shows its whole entry.
      COMBOBOXINFO parts{};
      parts.cbSize = sizeof parts;
      if (::GetComboBoxInfo(control.window, &parts) && parts.hwndItem) {
        ::SendMessageW(parts.hwndItem, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
      }
      ::SetWindowTextW(control.window, text.c_str());
      ::SendMessageW(control.window, CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
      ::SetWindowSubclass(control.window, ComboProc, 0, 0);
    }
  }
  HWND languages = Window(Control::ComboBox_Lang);
  // Entries first, then no selection, then the text: clearing the selection empties the field, so
  // the layout's text has to be set last.
  for (const char* entry : kLanguageEntries) {
    ::SendMessageW(languages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entry).c_str()));
  }
  ::SendMessageW(languages, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  ::SetWindowTextW(languages, Utf8ToWide(LayoutOf(Control::ComboBox_Lang).text).c_str());
  // Tab walks the controls in their stacking order, which is the layout's
  // tab order: the four that take the focus come in that order.
}

// A drop-down combo box's height is its selection field's: the field is made
// as high as the layout says, the frame included.
void TSDIAppForm::SetComboHeight(HWND combo, int height) {
  // The height of the selection field is corrected by the error in the whole box's height. With a
  // field of 22, a box of 31 and 25 wanted, the field becomes 22 + 25 - 31 = 16. The box is then
  // measured again, because it need not follow exactly; at most four corrections are made.
  LRESULT field = ::SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    RECT rect{};
    ::GetWindowRect(combo, &rect);
    const int now = rect.bottom - rect.top;
    if (now == height) return;
    field += height - now;
    // A field below one pixel cannot be set, so the last height that was set stays.
    if (field < 1) return;
    ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
}

void TSDIAppForm::SizeLabelToText(Control control) {
  HWND label = Window(control);
  const std::wstring text = WindowText(label);
  // A context from GetDC starts with the system's font, so the label's own has to be selected
  // before measuring.
  HDC dc = ::GetDC(label);
  HGDIOBJ old = ::SelectObject(dc, controls_[static_cast<size_t>(control)].font);
  SIZE size{};
  // An empty text leaves the width at 0, while the height comes from the font's metrics, so an
  // empty label keeps the height of a line.
  if (!text.empty()) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  ::SetWindowPos(label, nullptr, 0, 0, size.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(label, nullptr, FALSE);
}

// ---------------------------------------------------------------------------
// Painting

void TSDIAppForm::ComposeBackground() {
  // Keeps the whole client area, face colour and picture, in a memory bitmap, so that painting is
  // a plain copy. The window and its child controls take their background from it, so it must be
  // renewed before they repaint at a new size.
  RECT client{};
  ::GetClientRect(window_, &client);
  const int width = client.right;
  const int height = client.bottom;
  if (width <= 0 || height <= 0) return;
  // The picture is decoded and scaled anew for each size, so a call without a change of size ends
  // here.
  if (composite_ && width == compositeWidth_ && height == compositeHeight_) return;
  HDC screen = ::GetDC(window_);
  if (!composite_) {
    composite_ = ::CreateCompatibleDC(screen);
  } else {
    ::SelectObject(composite_, compositeOld_);
    ::DeleteObject(compositeBitmap_);
  }
  // Made from the window's context and not from the memory one, which would give a monochrome
  // bitmap while its first bitmap is selected.
  compositeBitmap_ = ::CreateCompatibleBitmap(screen, width, height);
  compositeOld_ = ::SelectObject(composite_, compositeBitmap_);
  ::ReleaseDC(window_, screen);
  compositeWidth_ = width;
  compositeHeight_ = height;
  // The face colour, covered by the picture stretched over the client area.
  ::FillRect(composite_, &client, windowBrush_);
  // If the resource cannot be decoded the picture is empty, Draw does nothing, and the face colour
  // remains.
  const Picture background = Picture::FromResource(RAVIK_IDR_BACKGROUND, width, height);
  background.Draw(composite_, 0, 0);
}

void TSDIAppForm::PaintBackgroundOf(HWND child, HDC dc, int width, int height) {
  // The bitmap has the window's client coordinates, so a child at 40, 60 copies from 40, 60 and
  // seems transparent.
  const RECT rect = ChildRect(child);
  if (composite_) {
    ::BitBlt(dc, 0, 0, width, height, composite_, rect.left, rect.top, SRCCOPY);
  } else {
    RECT all{0, 0, width, height};
    ::FillRect(dc, &all, windowBrush_);
  }
}

void TSDIAppForm::PaintLabel(HWND label, HDC dc) {
  RECT rect{};
  ::GetClientRect(label, &rect);
  Control control;
  // The window's id gives the index into controls_; an id outside the table is not painted.
  const int index = ::GetDlgCtrlID(label) - kFirstControlId;
  if (index < 0 || index >= kControlCount) return;
  control = static_cast<Control>(index);
  // Drawn off screen, then copied: no flicker while the percentage changes.
  HDC buffer = ::CreateCompatibleDC(dc);
  // An empty label is 0 pixels wide, so the size is held to at least one pixel.
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, std::max<int>(rect.right, 1), std::max<int>(rect.bottom, 1));
  HGDIOBJ oldBitmap = ::SelectObject(buffer, bitmap);
  PaintBackgroundOf(label, buffer, rect.right, rect.bottom);
  const bool enabled = ::IsWindowEnabled(label);
  COLORREF colour = ToColorRef(enabled ? colours_.text : colours_.textDisabled);
  // A colour of the label's own wins over the style's, and is dimmed when the label is disabled.
  if (const Rgb8* own = TextColour(control)) colour = ToColorRef(enabled ? *own : DimmedColour(*own));
  ::SetTextColor(buffer, colour);
  ::SetBkMode(buffer, TRANSPARENT);
  HGDIOBJ oldFont = ::SelectObject(buffer, controls_[static_cast<size_t>(index)].font);
  const std::wstring text = WindowText(label);
  ::DrawTextW(buffer, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::BitBlt(dc, 0, 0, rect.right, rect.bottom, buffer, 0, 0, SRCCOPY);
  ::SelectObject(buffer, oldFont);
  ::SelectObject(buffer, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(buffer);
}

void TSDIAppForm::PaintGauge(HWND gauge, HDC dc) {
  RECT outer{};
  ::GetClientRect(gauge, &outer);
  auto fill = [dc](const RECT& rect, Rgb8 colour) {
    HBRUSH brush = ::CreateSolidBrush(ToColorRef(colour));
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
  };
  // A one-pixel border, the field, and the bar over it from the left.
  fill(outer, kGaugeBorder);
  RECT inner{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
  // Too small to have an inside: the border colour alone is left.
  if (inner.right <= inner.left || inner.bottom <= inner.top) return;
  const int span = kGaugeMax - kGaugeMin;
  const int percent = span > 0 ? (gaugeValue_ - kGaugeMin) * 100 / span : 0;
  // Rounded down, so the bar fills the inside only at 100 percent. With 198 pixels inside and 37
  // percent, 198 * 37 / 100 gives a bar of 73 pixels and a field of 125.
  const int filled = (inner.right - inner.left) * percent / 100;
  RECT bar = inner;
  bar.right = inner.left + filled;
  RECT field = inner;
  field.left = bar.right;
  if (field.right > field.left) fill(field, kGaugeField);
  if (filled > 0) fill(bar, kGaugeBar);
}

void TSDIAppForm::DrawButton(const DRAWITEMSTRUCT& item) {
  const bool disabled = item.itemState & ODS_DISABLED;
  // Pressed or focused, not under the mouse. A disabled button is tested first below, so it never
  // takes these colours.
  const bool hot = (item.itemState & (ODS_SELECTED | ODS_FOCUS)) != 0;
  Rgb face = colours_.button;
  Rgb text = colours_.buttonText;
  if (disabled) {
    face = colours_.buttonDisabled;
    text = colours_.buttonDisabledText;
  } else if (hot) {
    face = colours_.buttonHot;
    text = colours_.buttonHotText;
  }
  RECT rect = item.rcItem;
  // Focused, its border takes the focus colour, as on Linux.
  const bool focused = !disabled && (item.itemState & ODS_FOCUS);
  // The full rectangle is filled with the border colour, then all but its outermost pixel with the
  // face.
  HBRUSH border = ::CreateSolidBrush(ToColorRef(focused ? colours_.focusMark : colours_.border));
  ::FillRect(item.hDC, &rect, border);
  ::DeleteObject(border);
  ::InflateRect(&rect, -1, -1);
  HBRUSH brush = ::CreateSolidBrush(ToColorRef(face));
  ::FillRect(item.hDC, &rect, brush);
  ::DeleteObject(brush);
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ToColorRef(text));
  HGDIOBJ oldFont = ::SelectObject(item.hDC, controls_[static_cast<size_t>(Control::Button_Start)].font);
  const std::wstring caption = WindowText(item.hwndItem);
  ::DrawTextW(item.hDC, caption.c_str(), static_cast<int>(caption.size()), &rect,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(item.hDC, oldFont);
}

// ---------------------------------------------------------------------------
// Frame and keyboard

void TSDIAppForm::SetBorderless(bool borderless) {
  // Nothing to do when the frame is already as asked, or when the window is gone.
  if (borderless == borderless_ || !::IsWindow(window_)) return;
  borderless_ = borderless;
  // The client area keeps its size and its place on the screen; the frame
  // is put around it, or taken away.
  RECT client{};
  ::GetClientRect(window_, &client);
  ::MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  // Setting GWL_STYLE replaces the whole style, so the visible bit has to be carried over or the
  // window would count as hidden.
  const DWORD style = (borderless ? kBorderlessStyle : kFramedStyle) |
                      (::IsWindowVisible(window_) ? WS_VISIBLE : 0);
  ::SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(style));
  // The frame grows outwards from the client area. With borders of 8 and a top of 31, a 400x300
  // client area at 100, 100 gives a window from 92, 69 to 508, 408.
  RECT frame = client;
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  // The whole client area is drawn anew (SWP_NOCOPYBITS): Wine copied the
  // old client pixels into the new frame and with them dropped what was
  // waiting to be drawn, such as the place of a result label that Start had
  // just hidden, which then stayed on screen through the update.
  ::SetWindowPos(window_, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOCOPYBITS);
}

// The window's own child that `focus` belongs to (a combo box for its edit
// field), or null.
HWND TSDIAppForm::ControlWindowOf(HWND focus) const {
  // Climbs from the focused window until its parent is the form. The form itself, null or a window
  // elsewhere ends in null.
  for (HWND window = focus; window; window = ::GetParent(window)) {
    if (::GetParent(window) == window_) return window;
  }
  return nullptr;
}

// True means the message has been dealt with and must not be translated or dispatched again.
// IsDialogMessageW works by sending DM_GETDEFID and WM_NEXTDLGCTL to the window, both answered in
// Handle.
bool TSDIAppForm::PreTranslate(MSG* message) {
  if (!window_ || !::IsWindow(window_)) return false;
  // Keys for the window's controls: Tab between them, Enter on the button.
  if (message->hwnd == window_ || ::IsChild(window_, message->hwnd)) {
    return ::IsDialogMessageW(window_, message) != FALSE;
  }
  return false;
}

// Takes the same way out as the frame's close button. Being sent and not posted, it returns with
// the window already destroyed.
void TSDIAppForm::FileExit1Execute() { ::SendMessageW(window_, WM_CLOSE, 0, 0); }

void TSDIAppForm::HelpAbout1Execute() {
  if (ShowAbout) ShowAbout();
}

// ---------------------------------------------------------------------------
// Events

void TSDIAppForm::OnDropDown(Control control) {
  // Runs from a posted message, after the combo box has finished opening its list.
  HWND combo = Window(control);
  // The list opened empty when the user asked for it; the handler runs now,
  // and the list opens again only if the logic then says so.
  openingList_ = ControlId(control);
  ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  // The handler can take long enough for the window to be closed, so the combo box is checked
  // again. Opening the list here sends another CBN_DROPDOWN, which openingList_ makes OnCommand
  // ignore; without it the two would call each other endlessly.
  if (logic_.DropDownList(control) && ::IsWindow(combo)) ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  openingList_ = 0;
}

void TSDIAppForm::OnCommand(int id, int code) {
  const int index = id - kFirstControlId;
  // Commands from outside the layout's table have no control here and are dropped.
  if (index < 0 || index >= kControlCount) return;
  const Control control = static_cast<Control>(index);
  switch (code) {
    case CBN_SETFOCUS:
      // Remembered so that WM_SETFOCUS can give the focus back when the window is activated again.
      // The repaint draws the focused frame.
      lastFocus_ = Window(control);
      ::InvalidateRect(Window(control), nullptr, FALSE);
      return;
    case CBN_KILLFOCUS:
      // A field without the focus shows no selection, as on Linux; the
      // system's combo box keeps its edit's selection drawn, so a Tab
      // through the window left every field it passed looking selected.
      ::SendMessageW(Window(control), CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
      ::InvalidateRect(Window(control), nullptr, FALSE);
      return;
    case BN_SETFOCUS:
      lastFocus_ = Window(control);
      return;
    default:
      break;
  }
  // The control is tested along with the code, because the two kinds share numbers: BN_KILLFOCUS
  // and CBN_DROPDOWN are both 7.
  if (control == Control::Button_Start && code == BN_CLICKED) {
    logic_.Button_StartClick();
  } else if ((control == Control::ComboBox_Port || control == Control::ComboBox_File) && code == CBN_DROPDOWN) {
    if (openingList_ == id) return;
    ::PostMessageW(window_, kDropDownMessage, static_cast<WPARAM>(control), 0);
  } else if (control == Control::ComboBox_Lang) {
    // A pick from the list, or the arrow keys on the closed selector.
    const bool dropped = ::SendMessageW(Window(control), CB_GETDROPPEDSTATE, 0, 0) != 0;
    // While the list is open CBN_SELCHANGE can mean mere browsing with the arrow keys, so there
    // only CBN_SELENDOK counts as a choice.
    if ((code == CBN_SELCHANGE && !dropped) || code == CBN_SELENDOK) logic_.ComboBox_LangSelect();
  }
}

LRESULT CALLBACK TSDIAppForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSDIAppForm* form = reinterpret_cast<TSDIAppForm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    // The first message that carries the creation parameter. Earlier ones, such as
    // WM_GETMINMAXINFO, find no form and take the default handling.
    form = static_cast<TSDIAppForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->window_ = window;
  }
  if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TSDIAppForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case Win32Dispatcher::kRunPosted:
      // Runs at most one queued call, since a message was posted for each.
      dispatcher_.RunPosted();
      return 0;
    case kDropDownMessage:
      OnDropDown(static_cast<Control>(wParam));
      return 0;
    case kHelpAboutMessage:
      HelpAbout1Execute();
      return 0;
    case kFileExitMessage:
      FileExit1Execute();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case DM_GETDEFID:
      // Enter presses the button while it has the focus.
      if (ControlWindowOf(::GetFocus()) == Window(Control::Button_Start)) {
        return MAKELRESULT(ControlId(Control::Button_Start), DC_HASDEFID);
      }
      return 0;
    case WM_NEXTDLGCTL: {
      // Tab and Shift+Tab from the message loop's dialog handling.
      HWND next = nullptr;
      // A nonzero lParam means that wParam is the window to focus; otherwise wParam gives the
      // direction, nonzero for backwards.
      if (lParam) {
        next = reinterpret_cast<HWND>(wParam);
      } else {
        next = ::GetNextDlgTabItem(window_, ControlWindowOf(::GetFocus()), wParam != 0);
      }
      if (next) {
        ::SetFocus(next);
        wchar_t name[16] = {};
        ::GetClassNameW(next, name, 16);
        // Coming in by keyboard selects the whole text, as in a dialog; CBN_KILLFOCUS takes the
        // selection away again.
        if (_wcsicmp(name, WC_COMBOBOXW) == 0) ::SendMessageW(next, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
      }
      return 0;
    }
    case WM_SETFOCUS:
      // The window keeps no focus for itself while a control can take it: the last one used, or
      // else the first in the tab order if that one is enabled.
      if (lastFocus_ && ::IsWindowEnabled(lastFocus_)) {
        ::SetFocus(lastFocus_);
      } else if (HWND first = Window(kTabOrder.front()); first && ::IsWindowEnabled(first)) {
        ::SetFocus(first);
      }
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlType == ODT_BUTTON) {
        DrawButton(*item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // A disabled edit field reports through WM_CTLCOLORSTATIC, so that message gets the dimmed
      // colour as well.
      const bool enabled = ::IsWindowEnabled(reinterpret_cast<HWND>(lParam));
      ::SetTextColor(dc, ToColorRef(enabled && message != WM_CTLCOLORSTATIC ? colours_.text : colours_.textDisabled));
      ::SetBkColor(dc, ToColorRef(colours_.field));
      return reinterpret_cast<LRESULT>(fieldBrush_);
    }
    case WM_ERASEBKGND:
      // Claims the erasing as done. WM_PAINT covers the whole invalid area, and erasing first
      // would flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window_, &paint);
      if (composite_) {
        // Only the invalid part is copied, from the same place in the composed bitmap.
        const RECT& r = paint.rcPaint;
        ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, composite_, r.left, r.top, SRCCOPY);
      } else {
        ::FillRect(dc, &paint.rcPaint, windowBrush_);
      }
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_SIZE:
      // Sizes also arrive while Create is still at work; the language box not existing yet marks
      // that time. Later the background is composed first, then the controls are moved, and all
      // are redrawn because their own backgrounds have changed.
      if (wParam != SIZE_MINIMIZED && LOWORD(lParam) > 0 && HIWORD(lParam) > 0 && view_ &&
          Window(Control::ComboBox_Lang)) {
        ComposeBackground();
        logic_.ApplyAnchors();
        ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
      }
      return 0;
    case WM_GETMINMAXINFO:
      break;
    case WM_CLOSE:
      // The logic is told while the window and its controls still exist.
      logic_.CloseWindow();
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      logic_.WindowDestroyed();
      // Empties the queue and refuses further calls, so no posted call runs against a destroyed
      // window.
      dispatcher_.SetWindow(nullptr);
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // Keeps the destructor from destroying the window twice, and lets view methods that test for
      // a null window do nothing.
      window_ = nullptr;
      for (ControlWindow& control : controls_) control.window = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK TSDIAppForm::LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      if (SDIAppForm) SDIAppForm->PaintLabel(window, dc);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ENABLE:
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_NCHITTEST:
      // Mouse input passes through to the window underneath, as if the label were part of the
      // background.
      return HTTRANSPARENT;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK TSDIAppForm::PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      if (SDIAppForm) {
        RECT rect{};
        ::GetClientRect(window, &rect);
        HDC buffer = ::CreateCompatibleDC(dc);
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, std::max<int>(rect.right, 1), std::max<int>(rect.bottom, 1));
        HGDIOBJ old = ::SelectObject(buffer, bitmap);
        // Background first, then the logo blended over it off screen, so its transparent parts
        // show the window's picture. An empty logo leaves the background alone.
        SDIAppForm->PaintBackgroundOf(window, buffer, rect.right, rect.bottom);
        SDIAppForm->logo_.Draw(buffer, 0, 0);
        ::BitBlt(dc, 0, 0, rect.right, rect.bottom, buffer, 0, 0, SRCCOPY);
        ::SelectObject(buffer, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(buffer);
      }
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK TSDIAppForm::GaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      if (SDIAppForm) SDIAppForm->PaintGauge(window, dc);
      ::EndPaint(window, &paint);
      return 0;
    }
    // Answers as a progress bar does, for programs that read the window.
    case PBM_GETPOS:
      return SDIAppForm ? SDIAppForm->gaugeValue_ : 0;
    case PBM_GETRANGE:
      // The structure is optional: both limits go there if one is given, while the return value
      // carries just one, the lower when wParam is nonzero.
      if (lParam) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = kGaugeMin;
        range->iHigh = kGaugeMax;
      }
      return wParam ? kGaugeMin : kGaugeMax;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace ravik::ui
