// The program's start on Windows: the look ("OnyxBlue_My" from the embedded
// styles), the main window and its message loop. A first argument names an
// image to load, the way a file opened with the window arrives.

#include "win32_text.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "style_file.h"
#include "texts/texts.h"
#include "win32_about.h"
#include "win32_window.h"

namespace {

BOOL CALLBACK CollectStyle(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  auto* files = reinterpret_cast<std::vector<std::span<const std::uint8_t>>*>(context);
  HRSRC resource = ::FindResourceW(module, name, type);
  HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (bytes) files->emplace_back(static_cast<const std::uint8_t*>(bytes), ::SizeofResource(module, resource));
  return TRUE;
}

// The embedded styles are resources of type VCLSTYLE; the lookup among them
// is the one the Qt window makes too.
std::optional<ravik::StyleDescription> FindStyle(const std::string& name) {
  std::vector<std::span<const std::uint8_t>> files;
  ::EnumResourceNamesW(nullptr, L"VCLSTYLE", CollectStyle, reinterpret_cast<LONG_PTR>(&files));
  return ravik::FindStyleByName(files, name);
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
  if (const auto style = FindStyle(ravik::kStartUpStyleName)) {
    colours = style->colours;
  } else {
    ::MessageBoxW(nullptr, ravik::win32::Utf8ToWide(ravik::texts::StyleNotFoundText(ravik::kStartUpStyleName)).c_str(),
                  ravik::win32::Utf8ToWide(ravik::texts::kApplicationName).c_str(), MB_OK | MB_ICONERROR);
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
