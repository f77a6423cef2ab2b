#include "painting.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace host::display::lib {
namespace {

// The suite's windows are Chinese: a CJK face from Debian stands in for the
// faces the skins name (宋体, 微软雅黑), which a Linux desktop does not have.
constexpr const char* kUiFace = "WenQuanYi Zen Hei";

void set_colour(cairo_t* cr, DWORD argb) {
  unsigned a = (argb >> 24) & 0xFF;
  if (a == 0) a = 0xFF;  // 0x00RRGGBB means opaque, as skins write colours
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        a / 255.0);
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

void rect_path(cairo_t* cr, double x, double y, double w, double h, double radius) {
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  radius = std::min(radius, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One pango context per painting thread (pango's font map is per thread),
// with fixed font options so that a canvas renders the same on every machine.
class ThreadContext {
 public:
  ThreadContext() {
    ctx_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(ctx_, o);
    cairo_font_options_destroy(o);
  }
  ~ThreadContext() { g_object_unref(ctx_); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  PangoContext* get(cairo_t* cr) {
    pango_cairo_update_context(cr, ctx_);
    return ctx_;
  }

 private:
  PangoContext* ctx_;
};

PangoContext* context_for(cairo_t* cr) {
  thread_local ThreadContext tc;
  return tc.get(cr);
}

struct LayoutRef {
  PangoLayout* p;
  explicit LayoutRef(PangoLayout* l) : p(l) {}
  ~LayoutRef() { g_object_unref(p); }
  LayoutRef(const LayoutRef&) = delete;
  LayoutRef& operator=(const LayoutRef&) = delete;
};

// underline: code point positions of mnemonic characters (drawn underlined).
PangoLayout* make_layout(cairo_t* cr, const std::wstring& text, const Font& font,
                         const std::vector<size_t>& underline = {}) {
  PangoLayout* layout = pango_layout_new(context_for(cr));
  std::vector<int> offsets;
  std::string bytes = utf8(text, &offsets);
  pango_layout_set_text(layout, bytes.data(), static_cast<int>(bytes.size()));

  PangoFontDescription* desc = pango_font_description_new();
  std::string family = font.face.empty() ? std::string(kUiFace) : utf8(font.face) + "," + kUiFace;
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_absolute_size(desc, (font.size > 0 ? font.size : 12) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);

  if (font.underline || !underline.empty()) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    for (size_t i : underline) {
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = static_cast<guint>(offsets[i]);
      a->end_index = static_cast<guint>(offsets[i + 1]);
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// "&&" shows one '&', "&x" shows x underlined (the mnemonic), as DrawText
// does without DT_NOPREFIX.
std::wstring strip_prefixes(const std::wstring& text, std::vector<size_t>* underline) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) break;
    ++i;
    if (text[i] != L'&' && underline->empty()) underline->push_back(out.size());
    out += text[i];
  }
  return out;
}

double snap(double v, double scale) { return std::round(v * scale) / scale; }

struct ImageCache {
  struct Entry {
    std::shared_ptr<Image> image;
    struct timespec mtime;
    off_t size;
  };
  std::mutex m;
  std::map<std::string, Entry> entries;
};

ImageCache& image_cache() {
  static ImageCache* cache = new ImageCache;  // outlives painting threads at exit
  return *cache;
}

cairo_surface_t* surface_from_pixbuf(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int ds = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guchar* p = src + static_cast<size_t>(y) * rs;
    auto* q = reinterpret_cast<std::uint32_t*>(dst + static_cast<size_t>(y) * ds);
    for (int x = 0; x < w; ++x, p += n) {
      unsigned a = alpha ? p[3] : 255;
      auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
      q[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

std::string utf8(const std::wstring& text, std::vector<int>* offsets) {
  std::string out;
  out.reserve(text.size());
  if (offsets) offsets->clear();
  for (wchar_t wc : text) {
    if (offsets) offsets->push_back(static_cast<int>(out.size()));
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (offsets) offsets->push_back(static_cast<int>(out.size()));
  return out;
}

// ---- Images ----

CairoImage::CairoImage(cairo_surface_t* surface) : surface_(surface) {}
CairoImage::~CairoImage() { cairo_surface_destroy(surface_); }
int CairoImage::width() const { return cairo_image_surface_get_width(surface_); }
int CairoImage::height() const { return cairo_image_surface_get_height(surface_); }

std::shared_ptr<Image> load_image(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  ImageCache& cache = image_cache();
  {
    std::lock_guard<std::mutex> lock(cache.m);
    auto it = cache.entries.find(path);
    // A file rewritten in place (a skin being edited) is read again.
    if (it != cache.entries.end() && it->second.size == st.st_size &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
      return it->second.image;
  }
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
  if (!pb) {
    if (err) g_error_free(err);
    return nullptr;
  }
  cairo_surface_t* s = surface_from_pixbuf(pb);
  g_object_unref(pb);
  if (!s) return nullptr;
  auto img = std::make_shared<CairoImage>(s);
  std::lock_guard<std::mutex> lock(cache.m);
  cache.entries[path] = ImageCache::Entry{img, st.st_mtim, st.st_size};
  return img;
}

// ---- Canvas ----

CairoCanvas::CairoCanvas(int width, int height, double scale)
    : width_(std::max(0, width)), height_(std::max(0, height)), scale_(scale > 0 ? scale : 1.0) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width_ * scale_)),
                                        static_cast<int>(std::ceil(height_ * scale_)));
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_set_device_scale(surface_, scale_, scale_);
  cr_ = cairo_create(surface_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
}

CairoCanvas::~CairoCanvas() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void CairoCanvas::push_clip(const RECT& r) {
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
  cairo_clip(cr_);
  ++clip_depth_;
}

void CairoCanvas::pop_clip() {
  if (clip_depth_ == 0) return;
  cairo_restore(cr_);
  --clip_depth_;
}

void CairoCanvas::fill(const RECT& r, DWORD argb) {
  if (empty(r)) return;
  set_colour(cr_, argb);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr_);
}

void CairoCanvas::gradient(const RECT& r, DWORD from, DWORD to, bool vertical) {
  if (empty(r)) return;
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, r.top, 0, r.bottom)
                                : cairo_pattern_create_linear(r.left, 0, r.right, 0);
  for (auto [offset, c] : {std::pair<double, DWORD>{0.0, from}, {1.0, to}}) {
    unsigned a = (c >> 24) & 0xFF;
    if (a == 0) a = 0xFF;
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, a / 255.0);
  }
  cairo_set_source(cr_, p);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

void CairoCanvas::round_fill(const RECT& r, int radius, DWORD argb) {
  if (empty(r)) return;
  set_colour(cr_, argb);
  rect_path(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top, radius);
  cairo_fill(cr_);
}

void CairoCanvas::frame(const RECT& r, DWORD argb, int width, int radius) {
  if (empty(r) || width <= 0) return;
  double w = width, half = w / 2;
  set_colour(cr_, argb);
  cairo_set_line_width(cr_, w);
  rect_path(cr_, r.left + half, r.top + half, r.right - r.left - w, r.bottom - r.top - w,
            radius > 0 ? std::max(0.0, radius - half) : 0);
  cairo_stroke(cr_);
}

void CairoCanvas::line(int x1, int y1, int x2, int y2, DWORD argb, int width) {
  if (width <= 0) return;
  set_colour(cr_, argb);
  int before = (width - 1) / 2;
  // Straight lines cover whole pixels; the end point is not drawn, as LineTo.
  if (y1 == y2) {
    cairo_rectangle(cr_, std::min(x1, x2), y1 - before, std::abs(x2 - x1), width);
    cairo_fill(cr_);
  } else if (x1 == x2) {
    cairo_rectangle(cr_, x1 - before, std::min(y1, y2), width, std::abs(y2 - y1));
    cairo_fill(cr_);
  } else {
    double off = (width % 2) ? 0.5 : 0.0;
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr_, x1 + off, y1 + off);
    cairo_line_to(cr_, x2 + off, y2 + off);
    cairo_stroke(cr_);
  }
}

void CairoCanvas::focus_rect(const RECT& r) {
  if (empty(r)) return;
  cairo_save(cr_);
  static const double dash[] = {1.0, 1.0};
  cairo_set_dash(cr_, dash, 2, 0);
  cairo_set_line_width(cr_, 1);
  set_colour(cr_, 0xFF000000);
  cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

RECT CairoCanvas::text(const RECT& r, const std::wstring& text, const Font& font, DWORD argb, UINT flags) {
  const bool single = flags & DT_SINGLELINE;
  const bool wordbreak = (flags & DT_WORDBREAK) && !single;
  const bool ellipsis = flags & DT_END_ELLIPSIS;
  const bool calc = flags & DT_CALCRECT;
  const LONG rw = std::max<LONG>(0, r.right - r.left), rh = std::max<LONG>(0, r.bottom - r.top);
  if (text.empty()) return RECT{r.left, r.top, r.left, r.top};

  std::wstring shown = text;
  if (single) std::replace_if(shown.begin(), shown.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
  std::vector<size_t> underline;
  if (!(flags & DT_NOPREFIX)) shown = strip_prefixes(shown, &underline);
  if (shown.empty()) return RECT{r.left, r.top, r.left, r.top};

  LayoutRef layout(make_layout(cr_, shown, font, underline));
  PangoAlignment align = (flags & DT_CENTER) ? PANGO_ALIGN_CENTER
                         : (flags & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                              : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout.p, align);
  double x = r.left;
  if (wordbreak) {
    pango_layout_set_width(layout.p, static_cast<int>(rw * PANGO_SCALE));
    pango_layout_set_wrap(layout.p, PANGO_WRAP_WORD_CHAR);
    if (ellipsis) {
      pango_layout_set_height(layout.p, static_cast<int>(rh * PANGO_SCALE));
      pango_layout_set_ellipsize(layout.p, PANGO_ELLIPSIZE_END);
    }
  } else if (ellipsis) {
    pango_layout_set_width(layout.p, static_cast<int>(rw * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.p, PANGO_ELLIPSIZE_END);
  } else {
    // Lines break only where the text breaks them; text wider than r
    // overflows on the side away from its alignment (and is clipped).
    PangoRectangle natural;
    pango_layout_get_extents(layout.p, nullptr, &natural);
    int lw = std::max(static_cast<int>(rw * PANGO_SCALE), natural.width + 1);
    pango_layout_set_width(layout.p, lw);
    double lwpx = static_cast<double>(lw) / PANGO_SCALE;
    if (align == PANGO_ALIGN_CENTER) x = r.left + (rw - lwpx) / 2;
    if (align == PANGO_ALIGN_RIGHT) x = r.right - lwpx;
  }

  PangoRectangle logical;
  pango_layout_get_extents(layout.p, nullptr, &logical);
  double lx = static_cast<double>(logical.x) / PANGO_SCALE, lh = static_cast<double>(logical.height) / PANGO_SCALE;
  double lwidth = static_cast<double>(logical.width) / PANGO_SCALE;
  if (calc) {
    return RECT{r.left, r.top, r.left + static_cast<LONG>(std::ceil(lwidth)), r.top + static_cast<LONG>(std::ceil(lh))};
  }

  // Vertical placement is honoured for every kind of text (DuiLib centres
  // multi-line labels too), not only single lines.
  double y = r.top;
  if (flags & DT_VCENTER) y = r.top + (rh - lh) / 2;
  if (flags & DT_BOTTOM) y = r.bottom - lh;
  x = snap(x, scale_);
  y = snap(y, scale_);

  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, rw, rh);
  cairo_clip(cr_);
  set_colour(cr_, argb);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout.p);
  cairo_restore(cr_);
  return RECT{static_cast<LONG>(std::floor(x + lx)), static_cast<LONG>(std::floor(y)),
              static_cast<LONG>(std::ceil(x + lx + lwidth)), static_cast<LONG>(std::ceil(y + lh))};
}

SIZE CairoCanvas::text_size(const std::wstring& text, const Font& font) {
  LayoutRef layout(make_layout(cr_, text, font));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.p, &w, &h);
  return SIZE{w, h};
}

std::vector<int> CairoCanvas::caret_offsets(const std::wstring& text, const Font& font) {
  LayoutRef layout(make_layout(cr_, text, font));
  std::vector<int> offsets;
  utf8(text, &offsets);
  std::vector<int> xs(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout.p, offsets[i], &pos);
    xs[i] = PANGO_PIXELS(std::min(pos.x, pos.x + pos.width));
  }
  PangoRectangle logical;
  pango_layout_get_extents(layout.p, nullptr, &logical);
  xs[text.size()] = PANGO_PIXELS(logical.width);
  return xs;
}

void CairoCanvas::image(const Image& img, const RECT& dest, const RECT* source, BYTE alpha, const RECT* corner) {
  const auto* ci = dynamic_cast<const CairoImage*>(&img);
  if (!ci || empty(dest) || alpha == 0) return;
  RECT src = source ? *source : RECT{0, 0, ci->width(), ci->height()};
  src.left = std::max<LONG>(0, src.left);
  src.top = std::max<LONG>(0, src.top);
  src.right = std::min<LONG>(ci->width(), src.right);
  src.bottom = std::min<LONG>(ci->height(), src.bottom);
  if (empty(src)) return;

  auto part = [&](const RECT& s, const RECT& d) {
    if (empty(s) || empty(d)) return;
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(ci->surface(), s.left, s.top, s.right - s.left,
                                                              s.bottom - s.top);
    cairo_save(cr_);
    cairo_rectangle(cr_, d.left, d.top, d.right - d.left, d.bottom - d.top);
    cairo_clip(cr_);
    cairo_translate(cr_, d.left, d.top);
    cairo_scale(cr_, static_cast<double>(d.right - d.left) / (s.right - s.left),
                static_cast<double>(d.bottom - d.top) / (s.bottom - s.top));
    cairo_set_source_surface(cr_, sub, 0, 0);
    // Stretched parts take no colour from beyond their own edges.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    if (alpha == 255) {
      cairo_paint(cr_);
    } else {
      cairo_paint_with_alpha(cr_, alpha / 255.0);
    }
    cairo_restore(cr_);
    cairo_surface_destroy(sub);
  };

  if (!corner || (corner->left <= 0 && corner->top <= 0 && corner->right <= 0 && corner->bottom <= 0)) {
    part(src, dest);
    return;
  }
  // Nine slices: the corners keep their size, the edges stretch along
  // themselves, the middle both ways. Corners larger than the image or the
  // destination are cut to half of it.
  auto edges = [](LONG lo, LONG hi, LONG a, LONG b, LONG out[4]) {
    LONG span = hi - lo;
    a = std::clamp<LONG>(a, 0, span / 2 + span % 2);
    b = std::clamp<LONG>(b, 0, span - a);
    out[0] = lo, out[1] = lo + a, out[2] = hi - b, out[3] = hi;
  };
  LONG sx[4], sy[4], dx[4], dy[4];
  edges(src.left, src.right, corner->left, corner->right, sx);
  edges(src.top, src.bottom, corner->top, corner->bottom, sy);
  edges(dest.left, dest.right, sx[1] - sx[0], sx[3] - sx[2], dx);
  edges(dest.top, dest.bottom, sy[1] - sy[0], sy[3] - sy[2], dy);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) part(RECT{sx[i], sy[j], sx[i + 1], sy[j + 1]}, RECT{dx[i], dy[j], dx[i + 1], dy[j + 1]});
}

const std::uint8_t* CairoCanvas::pixels() const {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}
int CairoCanvas::stride() const { return cairo_image_surface_get_stride(surface_); }
int CairoCanvas::pixel_width() const { return cairo_image_surface_get_width(surface_); }
int CairoCanvas::pixel_height() const { return cairo_image_surface_get_height(surface_); }

bool CairoCanvas::save_png(const std::string& path) const {
  cairo_surface_flush(surface_);
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::unique_ptr<Canvas> make_canvas(int width, int height, double scale) {
  auto c = std::make_unique<CairoCanvas>(width, height, scale);
  if (!c->ok()) return nullptr;
  return c;
}

}  // namespace host::display::lib
