// Canvases and images of the desktop library: cairo image surfaces, text
// through pango, image files through gdk-pixbuf. Usable on any thread, with
// or without a desktop; one canvas is one thread's at a time.
#pragma once

#include <cairo.h>

#include "host/display.h"

namespace host::display::lib {

class CairoImage : public Image {
 public:
  explicit CairoImage(cairo_surface_t* surface);  // takes the reference
  ~CairoImage() override;
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;
  int width() const override;
  int height() const override;
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
};

class CairoCanvas : public Canvas {
 public:
  CairoCanvas(int width, int height, double scale);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;
  bool ok() const { return cr_ != nullptr; }

  int width() const override { return width_; }
  int height() const override { return height_; }
  double scale() const override { return scale_; }
  void push_clip(const RECT& r) override;
  void pop_clip() override;
  void fill(const RECT& r, DWORD argb) override;
  void gradient(const RECT& r, DWORD from, DWORD to, bool vertical) override;
  void round_fill(const RECT& r, int radius, DWORD argb) override;
  void frame(const RECT& r, DWORD argb, int width, int radius) override;
  void line(int x1, int y1, int x2, int y2, DWORD argb, int width) override;
  void focus_rect(const RECT& r) override;
  RECT text(const RECT& r, const std::wstring& text, const Font& font, DWORD argb, UINT dt_flags) override;
  SIZE text_size(const std::wstring& text, const Font& font) override;
  std::vector<int> caret_offsets(const std::wstring& text, const Font& font) override;
  void image(const Image& img, const RECT& dest, const RECT* source, BYTE alpha, const RECT* corner) override;
  const std::uint8_t* pixels() const override;
  int stride() const override;
  int pixel_width() const override;
  int pixel_height() const override;
  bool save_png(const std::string& linux_path) const override;

  cairo_surface_t* surface() const { return surface_; }

 private:
  int width_;
  int height_;
  double scale_;
  int clip_depth_ = 0;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

std::unique_ptr<Canvas> make_canvas(int width, int height, double scale);
std::shared_ptr<Image> load_image(const std::string& linux_path);

// UTF-32 wchar_t text as UTF-8, and for each code point its byte offset
// (offsets has text.size() + 1 entries when given).
std::string utf8(const std::wstring& text, std::vector<int>* offsets = nullptr);

}  // namespace host::display::lib
