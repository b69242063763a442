#include "win32_about.h"

#include <commctrl.h>

#include <cmath>

namespace ravik::ui {

namespace {

constexpr wchar_t kAboutClass[] = L"RavikAboutBox";
constexpr double kDesignDpi = 120.0;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;

struct AboutState {
  bool done = false;
  HFONT font = nullptr;
};

struct Item {
  const wchar_t* className;
  const wchar_t* text;
  int left, top, width, height;  // in the about box at 120 pixels per inch
  DWORD style;
  int id;
};

// Panel1 at 10,10 holds the others; their places below are the panel's plus
// their own.
constexpr Item kItems[] = {
    {L"STATIC", L"", 10, 10, 346, 198, SS_SUNKEN, -1},                   // Panel1
    {L"STATIC", L"", 20, 20, 80, 70, SS_LEFT, -1},                       // ProgramIcon, no picture
    {L"STATIC", L"Product Name", 118, 30, 220, 20, SS_LEFT | SS_NOPREFIX, -1},
    {L"STATIC", L"Version", 118, 59, 220, 20, SS_LEFT | SS_NOPREFIX, -1},
    {L"STATIC", L"Copyright", 20, 108, 320, 20, SS_LEFT | SS_NOPREFIX, -1},
    {L"STATIC", L"Comments", 20, 138, 320, 60, SS_LEFT | SS_NOPREFIX, -1},  // word-wrapped
    {L"BUTTON", L"OK", 148, 219, 80, 41, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK},
};

LRESULT CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<AboutState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        if (state) state->done = true;
        return 0;
      }
      break;
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
      if (state) state->done = true;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int Scaled(int pixels, double dpi) { return static_cast<int>(std::lround(pixels * dpi / kDesignDpi)); }

}  // namespace

void ShowAboutBox(HINSTANCE instance, HWND owner) {
  static bool registered = false;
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

  RECT frame{0, 0, Scaled(367, dpi), Scaled(268, dpi)};
  ::AdjustWindowRectEx(&frame, kAboutStyle, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  AboutState state;
  HWND box = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kAboutClass, L"About", kAboutStyle,
                               (::GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                               (::GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner, nullptr,
                               instance, nullptr);
  if (!box) return;
  ::SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  LOGFONTW font{};
  font.lfHeight = -Scaled(14, dpi);
  font.lfCharSet = DEFAULT_CHARSET;
  wcscpy(font.lfFaceName, L"MS Sans Serif");
  state.font = ::CreateFontIndirectW(&font);
  HWND ok = nullptr;
  for (const Item& item : kItems) {
    HWND control = ::CreateWindowExW(0, item.className, item.text, WS_CHILD | WS_VISIBLE | item.style,
                                     Scaled(item.left, dpi), Scaled(item.top, dpi), Scaled(item.width, dpi),
                                     Scaled(item.height, dpi), box,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    if (item.id == IDOK) ok = control;
  }
  if (owner) ::EnableWindow(owner, FALSE);
  ::ShowWindow(box, SW_SHOW);
  ::SetFocus(ok);
  MSG message;
  while (!state.done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(box, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (!state.done) ::PostQuitMessage(0);  // the loop met the end of the program
  if (owner) ::EnableWindow(owner, TRUE);
  ::DestroyWindow(box);
  ::DeleteObject(state.font);
  if (owner) ::SetForegroundWindow(owner);
}

}  // namespace ravik::ui
