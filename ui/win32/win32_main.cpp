// The program's start on Windows: the look ("OnyxBlue_My" from the embedded
// styles), the main window and its message loop. A first argument names an
// image to load, the way a file opened with the window arrives.

#include "win32_text.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "style_file.h"
#include "texts/texts.h"
#include "win32_about.h"
#include "win32_window.h"

namespace {

constexpr char kStartUpStyleName[] = "OnyxBlue_My";

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct StyleSearch {
  std::string wanted;
  std::optional<ravik::StyleDescription> found;
};

BOOL CALLBACK LookAtStyle(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  auto* search = reinterpret_cast<StyleSearch*>(context);
  HRSRC resource = ::FindResourceW(module, name, type);
  HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return TRUE;
  // A style file that cannot be read is passed over.
  const std::optional<ravik::StyleDescription> style = ravik::ReadStyleFile(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), ::SizeofResource(module, resource)));
  if (style && SameIgnoringCase(style->name, search->wanted)) {
    search->found = style;
    return FALSE;
  }
  return TRUE;
}

// The embedded style of that name, looked up among the styles' own names
// without regard to letter case.
std::optional<ravik::StyleDescription> FindStyle(const std::string& name) {
  StyleSearch search{name, std::nullopt};
  ::EnumResourceNamesW(nullptr, L"VCLSTYLE", LookAtStyle, reinterpret_cast<LONG_PTR>(&search));
  return search.found;
}

ravik::Rgb FromSystem(int index) {
  const COLORREF colour = ::GetSysColor(index);
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// The system's own look, when the style is missing.
ravik::StyleColours SystemColours() {
  ravik::StyleColours colours;
  colours.window = FromSystem(COLOR_BTNFACE);
  colours.field = FromSystem(COLOR_WINDOW);
  colours.border = FromSystem(COLOR_WINDOWFRAME);
  colours.button = FromSystem(COLOR_BTNFACE);
  colours.buttonText = FromSystem(COLOR_BTNTEXT);
  colours.buttonHot = FromSystem(COLOR_HIGHLIGHT);
  colours.buttonHotText = FromSystem(COLOR_HIGHLIGHTTEXT);
  colours.buttonDisabled = FromSystem(COLOR_BTNFACE);
  colours.buttonDisabledText = FromSystem(COLOR_GRAYTEXT);
  colours.focusMark = FromSystem(COLOR_HIGHLIGHT);
  colours.selection = FromSystem(COLOR_HIGHLIGHT);
  colours.selectionText = FromSystem(COLOR_HIGHLIGHTTEXT);
  colours.text = FromSystem(COLOR_WINDOWTEXT);
  colours.textDisabled = FromSystem(COLOR_GRAYTEXT);
  colours.titleText = FromSystem(COLOR_CAPTIONTEXT);
  colours.titleTextInactive = FromSystem(COLOR_INACTIVECAPTIONTEXT);
  return colours;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // The pictures are decoded by the system's imaging component.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);

  ravik::StyleColours colours = SystemColours();
  if (const auto style = FindStyle(kStartUpStyleName)) {
    colours = style->colours;
  } else {
    std::string message = ravik::texts::kStyleNotFound;
    message.replace(message.find("{}"), 2, kStartUpStyleName);
    ::MessageBoxW(nullptr, ravik::win32::Utf8ToWide(message).c_str(), L"Ravik_Update", MB_OK | MB_ICONERROR);
  }

  {
    ravik::ui::TSDIAppForm form(instance, colours);
    if (form.Create()) {
      form.ShowAbout = [instance, &form] { ravik::ui::ShowAboutBox(instance, form.Handle()); };
      form.Show(showCommand == SW_HIDE ? SW_SHOWNORMAL : showCommand);
      // A firmware file opened with the window (its file type, when the user
      // let the setup register it) is loaded as if chosen in the dialog.
      int argc = 0;
      if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
        if (argc >= 2) form.Logic().OpenFirmwareFile(ravik::win32::WideToUtf8(argv[1]));
        ::LocalFree(argv);
      }
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.PreTranslate(&message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}
