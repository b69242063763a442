/*
 * Turns an image resource into a bitmap that can be blended onto a device context. FromResource
 * sends the bytes through a chain of Windows Imaging Component objects (stream, decoder, frame,
 * optional scaler, format converter) and copies the result into a DIB section, which Draw later
 * blends. COM must be initialised on the calling thread first. Failure is not reported separately:
 * the caller gets an empty Picture, on which Draw does nothing.
 */
#include "win32_pictures.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <utility>

namespace ravik::ui {

namespace {

// Accepts null, so the clean-up can run the same way whichever step failed.
template <typename T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

Picture::~Picture() {
  if (bitmap_) ::DeleteObject(bitmap_);
}

// The source is left without a bitmap, so its destructor frees nothing and the handle keeps one
// owner.
Picture::Picture(Picture&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  // Without this test a self-move would delete the bitmap and then keep its dead handle.
  if (this != &other) {
    if (bitmap_) ::DeleteObject(bitmap_);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Picture Picture::FromResource(int id, int width, int height) {
  Picture picture;
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return picture;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  const DWORD size = ::SizeofResource(module, found);
  // Both early returns come before any COM object exists, so there is nothing to release.
  if (!bytes || size == 0) return picture;

  IWICImagingFactory* factory = nullptr;
  IStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  IWICFormatConverter* converter = nullptr;
  IWICBitmapSource* source = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(result)) {
    stream = ::SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
    // SHCreateMemStream gives null instead of an error code; setting one makes the later steps
    // skip.
    if (!stream) result = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(result)) {
    result = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) {
    // A borrowed pointer to the end of the chain so far, the frame or the scaler. It is not
    // released itself.
    source = frame;
    UINT ownWidth = 0;
    UINT ownHeight = 0;
    result = frame->GetSize(&ownWidth, &ownHeight);
    // A 300x200 image asked for at 600x400 gets a scaler; asked for at 300x200, or with a zero
    // width or height, it goes on unscaled.
    if (SUCCEEDED(result) && width > 0 && height > 0 &&
        (ownWidth != static_cast<UINT>(width) || ownHeight != static_cast<UINT>(height))) {
      result = factory->CreateBitmapScaler(&scaler);
      if (SUCCEEDED(result)) {
        result = scaler->Initialize(frame, static_cast<UINT>(width), static_cast<UINT>(height),
                                    WICBitmapInterpolationModeFant);
      }
      if (SUCCEEDED(result)) source = scaler;
    }
  }
  if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(result)) {
    // AlphaBlend needs colours already multiplied by their alpha, which this pixel format
    // supplies.
    result = converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
  }
  UINT outWidth = 0;
  UINT outHeight = 0;
  if (SUCCEEDED(result)) result = converter->GetSize(&outWidth, &outHeight);
  if (SUCCEEDED(result) && outWidth > 0 && outHeight > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(outWidth);
    info.bmiHeader.biHeight = -static_cast<LONG>(outHeight);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
      // Rows of 32-bit pixels need no padding: 101 pixels take 404 bytes, already a multiple of
      // four.
      const UINT stride = outWidth * 4;
      result = converter->CopyPixels(nullptr, stride, stride * outHeight, static_cast<BYTE*>(bits));
      // The picture takes the bitmap over only once its pixels are in; otherwise the bitmap is
      // deleted here.
      if (SUCCEEDED(result)) {
        picture.bitmap_ = bitmap;
        picture.width_ = static_cast<int>(outWidth);
        picture.height_ = static_cast<int>(outHeight);
      } else {
        ::DeleteObject(bitmap);
      }
    }
  }
  Release(converter);
  Release(scaler);
  Release(frame);
  Release(decoder);
  Release(stream);
  Release(factory);
  return picture;
}

void Picture::Draw(HDC dc, int x, int y) const {
  if (!bitmap_) return;
  HDC source = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(source, bitmap_);
  // The constant alpha of 255 leaves each pixel's own alpha as the sole weight.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, x, y, width_, height_, source, 0, 0, width_, height_, blend);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

}  // namespace ravik::ui
