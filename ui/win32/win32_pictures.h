#pragma once

#include "win32_text.h"

namespace ravik::ui {

// A picture as a 32-bit top-down DIB section with premultiplied alpha, ready
// for AlphaBlend. Owns its bitmap.
class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;

  // Decodes the PNG kept as RCDATA resource `id` of this program, scaled to
  // width x height when both are given (with a smooth filter), at its own
  // size otherwise. Empty when the resource is missing or does not decode.
  static Picture FromResource(int id, int width = 0, int height = 0);

  bool Empty() const { return bitmap_ == nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  HBITMAP Bitmap() const { return bitmap_; }

  // Blends it onto `dc` at (x, y), at its own size.
  void Draw(HDC dc, int x, int y) const;

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace ravik::ui
