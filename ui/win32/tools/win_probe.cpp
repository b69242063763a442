// Reads and drives the running window from another program, as the window
// tests need: every control's rectangle, text, state and the gauge, message
// boxes by their caption, and the window's close. One command per run:
//
//   ravik-win-probe wait [SECONDS]        until the window is there and drawn
//   ravik-win-probe geometry              screen, client and control rectangles
//   ravik-win-probe state                 per control: visible, enabled, text
//   ravik-win-probe progress              the gauge's position
//   ravik-win-probe box CAPTION [SECONDS] waits for a box, prints its text
//   ravik-win-probe nobox CAPTION         exit 1 if such a box is up
//   ravik-win-probe ok CAPTION            presses the box's OK
//   ravik-win-probe close                 asks the window to close
//   ravik-win-probe about                 runs the About operation
//   ravik-win-probe aboutbox              the screen's DPI, the about box's client
//                                         area and its OK button's rectangle
//   ravik-win-probe centre NAME           a control's centre on the screen
//   ravik-win-probe framed                1 with a frame, 0 without
//   ravik-win-probe shot FILE.png [LEFT TOP WIDTH HEIGHT]
//                                         the whole window as the screen shows
//                                         it, or that part of its client area
//   ravik-win-probe pixel NAME DX DY      "R G B" of the screen at that offset
//                                         from a control's top-left corner
//   ravik-win-probe selected NAME         how many of a control's pixels are in
//                                         the system's selection colour
//   ravik-win-probe face NAME             exit 0 if the system has that face
//   ravik-win-probe choose PATH [SECONDS] waits for the file dialog, enters
//                                         PATH as its file name and confirms
//
// Output is UTF-8, one item per line. Exit 0 when the command did its work.

#include "../win32_faces.h"
#include "win32_text.h"

#include <commctrl.h>
#include <objbase.h>
#include <wincodec.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "window_layout.h"

namespace {

using namespace ravik::ui;
using ravik::win32::Utf8ToWide;
using ravik::win32::WideToUtf8;

constexpr wchar_t kWindowClassName[] = L"RavikUpdateWindow";
constexpr int kFirstControlId = 100;
constexpr UINT kHelpAboutMessage = WM_APP + 2;

void Print(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

HWND MainWindow() { return ::FindWindowW(kWindowClassName, nullptr); }

// Another process's window text, through the system's marshalling.
std::string TextOf(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &got);
  return WideToUtf8(buffer, wcslen(buffer));
}

RECT ClientOnScreen(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

RECT ControlRect(HWND window, Control control) {
  if (control == Control::Image1) {
    RECT client{};
    ::GetClientRect(window, &client);
    return client;
  }
  RECT rect{};
  ::GetWindowRect(::GetDlgItem(window, kFirstControlId + static_cast<int>(control)), &rect);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::string Rect(const RECT& rect) {
  return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) +
         " " + std::to_string(rect.bottom - rect.top);
}

struct BoxSearch {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<BoxSearch*>(context);
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (wcscmp(name, L"#32770") != 0 || !::IsWindowVisible(window)) return TRUE;
  wchar_t caption[256] = {};
  ::GetWindowTextW(window, caption, 256);
  if (search->caption == caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindBox(const std::wstring& caption) {
  BoxSearch search{caption, nullptr};
  ::EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Test>
bool WaitFor(double seconds, Test test) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (test()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The window has drawn once its client area is no longer all black.
bool Drawn(HWND window) {
  const RECT client = ClientOnScreen(window);
  HDC screen = ::GetDC(nullptr);
  bool coloured = false;
  for (int y = client.top + 5; y < client.bottom && !coloured; y += 37) {
    for (int x = client.left + 5; x < client.right && !coloured; x += 41) {
      const COLORREF pixel = ::GetPixel(screen, x, y);
      if (pixel != CLR_INVALID && pixel != RGB(0, 0, 0)) coloured = true;
    }
  }
  ::ReleaseDC(nullptr, screen);
  return coloured;
}

// The screen's pixels in `rect` into a PNG file.
bool Screenshot(const RECT& rect, const std::wstring& path) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  // Opaque: a screen has no transparent pixels.
  auto* pixel = static_cast<unsigned char*>(bits);
  for (int i = 0; i < width * height; ++i) pixel[i * 4 + 3] = 255;

  bool saved = false;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(result)) result = factory->CreateStream(&stream);
  if (SUCCEEDED(result)) result = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
  if (SUCCEEDED(result)) result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(result)) result = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(&frame, nullptr);
  if (SUCCEEDED(result)) result = frame->Initialize(nullptr);
  if (SUCCEEDED(result)) result = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (SUCCEEDED(result)) {
    result = frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width * 4),
                                static_cast<UINT>(width * height * 4), static_cast<BYTE*>(bits));
  }
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  saved = SUCCEEDED(result);
  if (frame) frame->Release();
  if (encoder) encoder->Release();
  if (stream) stream->Release();
  if (factory) factory->Release();
  ::DeleteObject(bitmap);
  return saved;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  const auto seconds = [&](int index, double fallback) { return argc > index ? _wtof(argv[index]) : fallback; };

  if (command == L"box" || command == L"ok" || command == L"nobox") {
    if (argc < 3) return 2;
    const std::wstring caption = argv[2];
    if (command == L"nobox") return FindBox(caption) ? 1 : 0;
    HWND box = nullptr;
    if (!WaitFor(seconds(3, command == L"ok" ? 0.0 : 10.0), [&] { return (box = FindBox(caption)) != nullptr; })) {
      return 1;
    }
    if (command == L"ok") {
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      return WaitFor(5.0, [&] { return !::IsWindow(box); }) ? 0 : 1;
    }
    // The text of a message box is its static control with id 0xFFFF.
    Print(TextOf(::GetDlgItem(box, 0xFFFF)));
    return 0;
  }

  if (command == L"choose" && argc > 2) {
    // The system's file dialog: its caption is the system's ("Open"), and
    // its file name field is the combo box cmb13 (id 1148) or, in older
    // dialogs, the edit field edt1 (id 1152).
    HWND dialog = nullptr;
    if (!WaitFor(seconds(3, 10.0), [&] {
          dialog = FindBox(L"Open");
          return dialog && (::GetDlgItem(dialog, 1148) || ::GetDlgItem(dialog, 1152));
        })) {
      return 1;
    }
    HWND name = ::GetDlgItem(dialog, 1148);
    if (!name) name = ::GetDlgItem(dialog, 1152);
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]), SMTO_ABORTIFHUNG, 2000, &ignored);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return WaitFor(10.0, [&] { return !::IsWindow(dialog); }) ? 0 : 1;
  }

  if (command == L"wait") {
    HWND window = nullptr;
    const bool up = WaitFor(seconds(2, 10.0), [&] {
      window = MainWindow();
      return window && ::IsWindowVisible(window) && Drawn(window);
    });
    return up ? 0 : 1;
  }

  if (command == L"face" && argc > 2) return ravik::win32::HasFace(argv[2]) ? 0 : 1;

  if (command == L"aboutbox") {
    HWND box = ::FindWindowW(L"RavikAboutBox", nullptr);
    HWND ok = box ? ::GetDlgItem(box, IDOK) : nullptr;
    if (!ok) return 1;
    HDC screen = ::GetDC(nullptr);
    Print("dpi " + std::to_string(::GetDeviceCaps(screen, LOGPIXELSX)));
    ::ReleaseDC(nullptr, screen);
    RECT client{};
    ::GetClientRect(box, &client);
    Print("client " + Rect(client));
    RECT button{};
    ::GetWindowRect(ok, &button);
    ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&button), 2);
    Print("OKButton " + Rect(button));
    return 0;
  }

  HWND window = MainWindow();
  if (!window) return 1;

  if (command == L"shot" && argc > 2) {
    RECT area{};
    ::GetWindowRect(window, &area);
    if (argc > 6) {
      const RECT client = ClientOnScreen(window);
      area.left = client.left + _wtoi(argv[3]);
      area.top = client.top + _wtoi(argv[4]);
      area.right = area.left + _wtoi(argv[5]);
      area.bottom = area.top + _wtoi(argv[6]);
    }
    return Screenshot(area, argv[2]) ? 0 : 1;
  }
  if ((command == L"pixel" && argc > 4) || (command == L"selected" && argc > 2)) {
    Control control;
    if (!FindControl(WideToUtf8(argv[2]), &control)) return 2;
    RECT rect = ControlRect(window, control);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    HDC screen = ::GetDC(nullptr);
    if (command == L"pixel") {
      const COLORREF colour = ::GetPixel(screen, rect.left + _wtoi(argv[3]), rect.top + _wtoi(argv[4]));
      Print(std::to_string(GetRValue(colour)) + " " + std::to_string(GetGValue(colour)) + " " +
            std::to_string(GetBValue(colour)));
    } else {
      const COLORREF selection = ::GetSysColor(COLOR_HIGHLIGHT);
      int count = 0;
      for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) count += ::GetPixel(screen, x, y) == selection ? 1 : 0;
      }
      Print(std::to_string(count));
    }
    ::ReleaseDC(nullptr, screen);
    return 0;
  }

  if (command == L"geometry") {
    Print("screen 0 0 " + std::to_string(::GetSystemMetrics(SM_CXSCREEN)) + " " +
          std::to_string(::GetSystemMetrics(SM_CYSCREEN)));
    RECT frame{};
    ::GetWindowRect(window, &frame);
    Print("frame " + Rect(frame));
    Print("client " + Rect(ClientOnScreen(window)));
    for (const ControlLayout& layout : kLayout) Print(std::string(layout.name) + " " + Rect(ControlRect(window, layout.id)));
    return 0;
  }
  if (command == L"state") {
    for (const ControlLayout& layout : kLayout) {
      if (layout.id == Control::Image1) continue;
      HWND control = ::GetDlgItem(window, kFirstControlId + static_cast<int>(layout.id));
      Print(std::string(layout.name) + " " + (::IsWindowVisible(control) ? "visible" : "hidden") + " " +
            (::IsWindowEnabled(control) ? "enabled" : "disabled") + " " + TextOf(control));
    }
    return 0;
  }
  if (command == L"progress") {
    HWND gauge = ::GetDlgItem(window, kFirstControlId + static_cast<int>(Control::CGauge1));
    DWORD_PTR position = 0;
    ::SendMessageTimeoutW(gauge, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position);
    Print(std::to_string(position));
    return 0;
  }
  if (command == L"framed") {
    Print((::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? "1" : "0");
    return 0;
  }
  if (command == L"centre" && argc > 2) {
    Control control;
    if (!FindControl(WideToUtf8(argv[2]), &control)) return 2;
    RECT rect = ControlRect(window, control);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    Print(std::to_string((rect.left + rect.right) / 2) + " " + std::to_string((rect.top + rect.bottom) / 2));
    return 0;
  }
  if (command == L"close") return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == L"about") return ::PostMessageW(window, kHelpAboutMessage, 0, 0) ? 0 : 1;
  return 2;
}
