/*
 * Builds a modal box from the kAboutLayout table and runs it with a message loop of its own
 * instead of the system's dialog functions. ShowAboutBox creates the window, makes a child control
 * for each table entry, disables the owner and pumps messages until AboutProc sets `done`. The two
 * share an AboutState on ShowAboutBox's stack, reached through the window's user data, so the
 * window has to be destroyed before that function returns.
 */
#include "win32_about.h"

#include <commctrl.h>

#include <string>
#include <string_view>

#include "about_layout.h"
#include "texts/texts.h"
#include "win32_faces.h"
#include "win32_text.h"

namespace ravik::ui {

namespace {

constexpr wchar_t kAboutClass[] = L"RavikAboutBox";
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;

struct AboutState {
  bool done = false;
  HFONT font = nullptr;
};

LRESULT CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null while CreateWindowExW is still running, since the pointer is stored after it returns;
  // hence the tests before each use.
  auto* state = reinterpret_cast<AboutState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      // OK or Enter; Escape (IDCANCEL) is bound to nothing, as in the Qt box:
      // the box has no Cancel button. The frame's close button still ends it.
      if (LOWORD(wParam) == IDOK) {
        if (state) state->done = true;
        return 0;
      }
      break;
    case DM_GETDEFID:
      // IsDialogMessageW asks for this when Enter is pressed. DefWindowProcW names no default
      // button, so the answer has to come from here.
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
      // Only ends the loop. The window stays until ShowAboutBox has enabled the owner again.
      if (state) state->done = true;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int Scaled(int pixels, double dpi) { return ScaleAboutEdge(pixels, dpi); }

// The first of the layout's faces that the system has.
std::wstring AboutFace() {
  for (std::string_view face : kAboutFaces) {
    const std::wstring wide = win32::Utf8ToWide(std::string(face));
    if (win32::HasFace(wide.c_str())) return wide;
  }
  // With none installed the first name is used all the same and GDI picks a substitute. The list
  // must not be empty.
  return win32::Utf8ToWide(std::string(kAboutFaces.front()));
}

// A label's size for its text in the box's font: as wide as the text on one
// line, or, wrapped, as high as its lines at the given width.
SIZE TextSize(HWND box, HFONT font, const std::wstring& text, int wrapWidth) {
  HDC dc = ::GetDC(box);
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT rect{0, 0, wrapWidth, 0};
  // DT_CALCRECT draws nothing and only changes the rectangle. DT_NOPREFIX measures an '&' as a
  // character, matching the labels' SS_NOPREFIX.
  const UINT format = DT_CALCRECT | DT_NOPREFIX | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  ::SelectObject(dc, old);
  ::ReleaseDC(box, dc);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

void ShowAboutBox(HINSTANCE instance, HWND owner) {
  static bool registered = false;
  // Once registered, the class is kept for later calls; after a failure the flag stays false and
  // the next call tries again.
  if (!registered) {
    WNDCLASSEXW about{};
    about.cbSize = sizeof about;
    about.lpfnWndProc = AboutProc;
    about.hInstance = instance;
    about.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    about.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    about.lpszClassName = kAboutClass;
    registered = ::RegisterClassExW(&about) != 0;
  }
  HDC screen = ::GetDC(nullptr);
  const double dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);

  RECT frame{0, 0, Scaled(kAboutClientWidth, dpi), Scaled(kAboutClientHeight, dpi)};
  ::AdjustWindowRectEx(&frame, kAboutStyle, FALSE, WS_EX_DLGMODALFRAME);
  const int frameWidth = frame.right - frame.left;
  const int frameHeight = frame.bottom - frame.top;
  AboutState state;
  const std::wstring caption = win32::Utf8ToWide(texts::kAboutCaption);
  HWND box = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kAboutClass, caption.c_str(), kAboutStyle,
                               (::GetSystemMetrics(SM_CXSCREEN) - frameWidth) / 2,
                               (::GetSystemMetrics(SM_CYSCREEN) - frameHeight) / 2, frameWidth, frameHeight, owner,
                               nullptr, instance, nullptr);
  if (!box) return;
  ::SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  LOGFONTW font{};
  font.lfHeight = -Scaled(kAboutFontPixels, dpi);
  font.lfCharSet = DEFAULT_CHARSET;
  const std::wstring face = AboutFace();
  // `font` starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator.
  wcsncpy(font.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  state.font = ::CreateFontIndirectW(&font);
  HWND ok = nullptr;
  // The panel's controls are children of the box here, placed by the
  // panel's origin plus their own place.
  const AboutItem* panel = nullptr;
  for (const AboutItem& item : kAboutLayout) {
    const std::wstring text = win32::Utf8ToWide(item.text);
    // `panel` is the last panel met, so a panel must come before its items in the table; without
    // one their origin is 0.
    const int originLeft = item.inPanel && panel ? panel->left : 0;
    const int originTop = item.inPanel && panel ? panel->top : 0;
    const int left = Scaled(originLeft + item.left, dpi);
    const int top = Scaled(originTop + item.top, dpi);
    // Both edges are scaled, then subtracted, so controls that share an edge in the layout share
    // it on the screen.
    int width = Scaled(originLeft + item.left + item.width, dpi) - left;
    int height = Scaled(originTop + item.top + item.height, dpi) - top;
    const wchar_t* className = L"STATIC";
    DWORD style = SS_LEFT | SS_NOPREFIX;
    int id = -1;
    switch (item.kind) {
      case AboutKind::Panel:
        style = SS_SUNKEN;
        break;
      case AboutKind::Picture:
        style = SS_LEFT;
        break;
      case AboutKind::Label: {
        const SIZE size = TextSize(box, state.font, text, 0);
        width = size.cx;
        height = size.cy;
        break;
      }
      case AboutKind::WrappedLabel:
        height = TextSize(box, state.font, text, width).cy;
        break;
      case AboutKind::Button:
        className = L"BUTTON";
        style = BS_DEFPUSHBUTTON | WS_TABSTOP;
        id = IDOK;
        break;
    }
    HWND control = ::CreateWindowExW(0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, left, top, width,
                                     height, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                     nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    if (item.kind == AboutKind::Panel) panel = &item;
    if (item.kind == AboutKind::Button) ok = control;
  }
  if (owner) ::EnableWindow(owner, FALSE);
  ::ShowWindow(box, SW_SHOW);
  ::SetFocus(ok);
  MSG message;
  // `done` is tested before each wait, so an answered box does not hang until another message
  // comes. The main window's messages are dispatched here too.
  while (!state.done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(box, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // A WM_QUIT taken by this loop would be lost to the caller's loop; posting it again ends that
  // one too.
  if (!state.done) ::PostQuitMessage(0);  // the loop met the end of the program
  // Before DestroyWindow: with the owner still disabled, Windows would activate some other window,
  // perhaps another program's.
  if (owner) ::EnableWindow(owner, TRUE);
  ::DestroyWindow(box);
  ::DeleteObject(state.font);
  if (owner) ::SetForegroundWindow(owner);
}

}  // namespace ravik::ui
