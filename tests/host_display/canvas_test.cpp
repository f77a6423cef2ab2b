// Canvases render off screen, without a desktop: fills, clipping, text laid
// out by the DrawText flags, images and nine-slices, device scale.
#include <gtest/gtest.h>
#include <host/display.h>
#include <host/extras.h>

#include <cstdlib>
#include <fstream>

#include "kova_test/support.h"

namespace {

using host::display::Canvas;
using host::display::Font;

std::uint32_t px(const Canvas& c, int x, int y) {
  return *reinterpret_cast<const std::uint32_t*>(c.pixels() + static_cast<size_t>(y) * c.stride() + x * 4);
}

// The bounding box (device pixels) of every pixel at least half covered.
RECT ink(const Canvas& c) {
  RECT r{c.pixel_width(), c.pixel_height(), -1, -1};
  for (int y = 0; y < c.pixel_height(); ++y)
    for (int x = 0; x < c.pixel_width(); ++x)
      if ((px(c, x, y) >> 24) >= 0x80) {
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}

std::unique_ptr<Canvas> canvas(int w, int h, double scale = 1) {
  auto c = host::display::make_canvas(w, h, scale);
  EXPECT_TRUE(c) << "the painting library did not load";
  return c;
}

TEST(Canvas, FillsClipsAndTakesColoursWithoutAlphaAsOpaque) {
  auto c = canvas(40, 30);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width(), 40);
  EXPECT_EQ(c->pixel_width(), 40);
  EXPECT_EQ(px(*c, 0, 0), 0u);  // a new canvas is transparent
  c->fill(RECT{0, 0, 40, 30}, 0x00FF0000);
  EXPECT_EQ(px(*c, 5, 5), 0xFFFF0000u);
  c->push_clip(RECT{10, 10, 20, 20});
  c->push_clip(RECT{15, 0, 40, 40});  // nested: the intersection
  c->fill(RECT{0, 0, 40, 30}, 0xFF0000FF);
  c->pop_clip();
  c->fill(RECT{0, 0, 40, 30}, 0xFF00FF00);  // only the outer clip now
  c->pop_clip();
  c->pop_clip();  // one pop too many is ignored
  EXPECT_EQ(px(*c, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(px(*c, 12, 12), 0xFF00FF00u);
  EXPECT_EQ(px(*c, 17, 12), 0xFF00FF00u);
  EXPECT_EQ(px(*c, 25, 12), 0xFFFF0000u);
  // Half-transparent colours blend (premultiplied pixels).
  auto d = canvas(4, 4);
  d->fill(RECT{0, 0, 4, 4}, 0x80FFFFFF);
  EXPECT_EQ(px(*d, 1, 1) >> 24, 0x80u);
}

TEST(Canvas, FramesLinesAndGradients) {
  auto c = canvas(20, 20);
  ASSERT_TRUE(c);
  c->frame(RECT{0, 0, 20, 20}, 0xFF000000, 2);
  EXPECT_EQ(px(*c, 0, 10), 0xFF000000u);
  EXPECT_EQ(px(*c, 1, 10), 0xFF000000u);
  EXPECT_EQ(px(*c, 2, 10), 0u);  // the border lies inside the rectangle, two pixels wide
  EXPECT_EQ(px(*c, 19, 19), 0xFF000000u);
  c->line(3, 5, 10, 5, 0xFFFF0000);
  EXPECT_EQ(px(*c, 3, 5), 0xFFFF0000u);
  EXPECT_EQ(px(*c, 9, 5), 0xFFFF0000u);
  EXPECT_EQ(px(*c, 10, 5), 0u);  // the end point is not drawn
  EXPECT_EQ(px(*c, 5, 4), 0u);

  auto g = canvas(10, 100);
  g->gradient(RECT{0, 0, 10, 100}, 0xFF000000, 0xFFFFFFFF, true);
  EXPECT_LT(px(*g, 5, 2) & 0xFF, 0x10u);
  EXPECT_GT(px(*g, 5, 97) & 0xFF, 0xF0u);
  EXPECT_NEAR(static_cast<int>(px(*g, 5, 50) & 0xFF), 0x80, 8);
}

TEST(Canvas, TextIsPlacedByTheDrawTextFlags) {
  Font f;
  f.size = 14;
  struct Case {
    UINT flags;
    bool centred_x, right, centred_y, bottom;
  } cases[] = {
      {DT_SINGLELINE, false, false, false, false},
      {DT_SINGLELINE | DT_CENTER | DT_VCENTER, true, false, true, false},
      {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, false, true, false, true},
  };
  const RECT box{10, 10, 190, 70};
  for (const auto& k : cases) {
    auto c = canvas(200, 80);
    ASSERT_TRUE(c);
    c->text(box, L"柯斯翎 Kova", f, 0xFF000000, k.flags);
    RECT r = ink(*c);
    SCOPED_TRACE(k.flags);
    ASSERT_GT(r.right, r.left) << "no text drawn";
    EXPECT_GE(r.left, box.left);
    EXPECT_LE(r.right, box.right);
    EXPECT_GE(r.top, box.top);
    EXPECT_LE(r.bottom, box.bottom);
    long left_gap = r.left - box.left, right_gap = box.right - r.right;
    long top_gap = r.top - box.top, bottom_gap = box.bottom - r.bottom;
    if (k.centred_x) EXPECT_NEAR(left_gap, right_gap, 3);
    else if (k.right) EXPECT_LT(right_gap, 3);
    else EXPECT_LT(left_gap, 3);
    if (k.centred_y) EXPECT_NEAR(top_gap, bottom_gap, 4);
    else if (k.bottom) EXPECT_LT(bottom_gap, 6);
    else EXPECT_LT(top_gap, 6);
  }
}

TEST(Canvas, ChineseTextUsesTheCjkFontAndIsClippedToItsRectangle) {
  auto c = canvas(200, 40);
  ASSERT_TRUE(c);
  Font f;
  f.size = 16;
  // CJK glyphs are square: two of them are two ems wide (a missing glyph's box is not).
  SIZE sz = c->text_size(L"证书", f);
  EXPECT_NEAR(sz.cx, 32, 1);
  EXPECT_GE(sz.cy, 16);
  EXPECT_LE(sz.cy, 24);
  c->text(RECT{0, 0, 20, 40}, L"我的证书我的证书", f, 0xFF000000, DT_SINGLELINE);
  RECT r = ink(*c);
  EXPECT_LE(r.right, 20);
  EXPECT_GT(r.right, 10);
}

TEST(Canvas, CalcRectMeasuresSingleLinesWrappedTextAndEllipsis) {
  auto c = canvas(10, 10);
  ASSERT_TRUE(c);
  Font f;
  f.size = 12;
  const std::wstring text = L"请插入您的证书介质后再进行操作，谢谢";
  RECT one = c->text(RECT{5, 7, 60, 20}, text, f, 0xFF000000, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(one.left, 5);
  EXPECT_EQ(one.top, 7);
  EXPECT_NEAR(one.right - one.left, 12 * static_cast<long>(text.size()), 2);  // not limited by the width
  RECT wrapped = c->text(RECT{0, 0, 60, 20}, text, f, 0xFF000000, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_LE(wrapped.right, 60);
  EXPECT_GE(wrapped.bottom - wrapped.top, 4 * (one.bottom - one.top));  // 18 glyphs at 5 a line: 4 lines
  RECT cut = c->text(RECT{0, 0, 60, 20}, text, f, 0xFF000000, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_LE(cut.right, 60);
  EXPECT_EQ(cut.bottom - cut.top, one.bottom - one.top);
  EXPECT_EQ(c->text(RECT{0, 0, 60, 20}, L"", f, 0, DT_CALCRECT).right, 0);

  // Lines break where the text breaks them, without DT_WORDBREAK too.
  RECT two = c->text(RECT{0, 0, 500, 20}, L"第一行\n第二行", f, 0xFF000000, DT_CALCRECT);
  EXPECT_GE(two.bottom - two.top, 2 * (one.bottom - one.top) - 1);
  RECT joined = c->text(RECT{0, 0, 500, 20}, L"第一行\n第二行", f, 0xFF000000, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(joined.bottom - joined.top, one.bottom - one.top);
}

TEST(Canvas, EllipsisKeepsTextInsideItsWidth) {
  Font f;
  f.size = 12;
  const std::wstring text = L"C:\\Program Files\\Kova\\Kestrovane\\Kestrovane.exe";
  auto plain = canvas(300, 20);
  auto cut = canvas(300, 20);
  ASSERT_TRUE(plain && cut);
  plain->push_clip(RECT{0, 0, 300, 20});
  plain->text(RECT{0, 0, 100, 20}, text, f, 0xFF000000, DT_SINGLELINE | DT_NOPREFIX);
  cut->text(RECT{0, 0, 100, 20}, text, f, 0xFF000000, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  // Clipped text fills to the rectangle's edge; the ellipsis ends it before.
  EXPECT_LE(ink(*cut).right, 100);
  EXPECT_GT(ink(*cut).right, 70);
}

TEST(Canvas, AmpersandsAreMnemonicsUnlessNoPrefix) {
  auto c = canvas(10, 10);
  ASSERT_TRUE(c);
  Font f;
  auto width = [&](const std::wstring& t, UINT extra) {
    RECT r = c->text(RECT{0, 0, 400, 40}, t, f, 0, DT_SINGLELINE | DT_CALCRECT | extra);
    return r.right - r.left;
  };
  EXPECT_EQ(width(L"&Open", 0), width(L"Open", DT_NOPREFIX));
  EXPECT_EQ(width(L"A&&B", 0), width(L"A&B", DT_NOPREFIX));
  EXPECT_GT(width(L"&Open", DT_NOPREFIX), width(L"Open", DT_NOPREFIX));
}

TEST(Canvas, CaretOffsetsRiseThroughTheLineToItsWidth) {
  auto c = canvas(10, 10);
  ASSERT_TRUE(c);
  Font f;
  f.size = 14;
  const std::wstring text = L"ab证书12";
  std::vector<int> xs = c->caret_offsets(text, f);
  ASSERT_EQ(xs.size(), text.size() + 1);
  EXPECT_EQ(xs.front(), 0);
  for (size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]) << i;
  EXPECT_NEAR(xs.back(), c->text_size(text, f).cx, 1);
  EXPECT_NEAR(xs[4] - xs[2], 28, 1);  // the two CJK glyphs, one em each
  EXPECT_EQ(c->caret_offsets(L"", f), std::vector<int>{0});
}

class CanvasImages : public ::testing::Test {
 protected:
  // A 9x9 image: a 3-pixel red border round a blue middle, written as PNG.
  std::string make_png() {
    auto src = canvas(9, 9);
    src->fill(RECT{0, 0, 9, 9}, 0xFFFF0000);
    src->fill(RECT{3, 3, 6, 6}, 0xFF0000FF);
    std::string path = kova_test::root() + "/frame.png";
    EXPECT_TRUE(src->save_png(path));
    return path;
  }
};

TEST_F(CanvasImages, LoadsCachesAndRejectsNonImages) {
  std::string path = make_png();
  auto img = host::display::load_image(path);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 9);
  EXPECT_EQ(img->height(), 9);
  EXPECT_EQ(host::display::load_image(path), img);  // cached by path
  EXPECT_FALSE(host::display::load_image(kova_test::root() + "/missing.png"));
  kova_test::write_file(kova_test::root() + "/text.png", "not an image");
  EXPECT_FALSE(host::display::load_image(kova_test::root() + "/text.png"));
  EXPECT_FALSE(host::display::load_image(kova_test::root()));  // a folder
}

TEST_F(CanvasImages, NineSlicesKeepTheBorderAndStretchTheMiddle) {
  auto img = host::display::load_image(make_png());
  ASSERT_TRUE(img);
  auto c = canvas(30, 30);
  ASSERT_TRUE(c);
  RECT corner{3, 3, 3, 3};
  c->image(*img, RECT{0, 0, 30, 30}, nullptr, 255, &corner);
  EXPECT_EQ(px(*c, 1, 15), 0xFFFF0000u);
  EXPECT_EQ(px(*c, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(px(*c, 4, 15), 0xFF0000FFu);  // the border stayed three pixels wide
  EXPECT_EQ(px(*c, 15, 15), 0xFF0000FFu);
  EXPECT_EQ(px(*c, 27, 27), 0xFFFF0000u);

  auto s = canvas(30, 30);
  s->image(*img, RECT{0, 0, 30, 30});  // plainly stretched, the border grows to ten pixels
  EXPECT_EQ(px(*s, 7, 15), 0xFFFF0000u);
  EXPECT_EQ(px(*s, 15, 15), 0xFF0000FFu);

  auto part = canvas(10, 10);
  RECT middle{3, 3, 6, 6};
  part->image(*img, RECT{0, 0, 10, 10}, &middle, 128);
  EXPECT_EQ(px(*part, 0, 0) & 0x00FF0000, 0u);  // no red from beyond the source part
  EXPECT_NEAR(static_cast<int>(px(*part, 5, 5) >> 24), 128, 2);
}

TEST(Canvas, DeviceScaleDoublesThePixels) {
  auto c = canvas(10, 8, 2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width(), 10);
  EXPECT_EQ(c->pixel_width(), 20);
  EXPECT_EQ(c->pixel_height(), 16);
  EXPECT_EQ(c->scale(), 2);
  c->fill(RECT{0, 0, 5, 4}, 0xFF00FF00);
  EXPECT_EQ(px(*c, 9, 7), 0xFF00FF00u);
  EXPECT_EQ(px(*c, 10, 7), 0u);
  Font f;
  f.size = 12;
  auto one = canvas(100, 30, 1), two = canvas(100, 30, 2);
  one->text(RECT{0, 0, 100, 30}, L"证书", f, 0xFF000000, DT_SINGLELINE);
  two->text(RECT{0, 0, 100, 30}, L"证书", f, 0xFF000000, DT_SINGLELINE);
  RECT a = ink(*one), b = ink(*two);
  EXPECT_NEAR((b.right - b.left), 2 * (a.right - a.left), 3);  // text keeps its logical size
}

// Without a desktop a program that shows windows does not map the toolkit.
TEST(Headless, WindowsWithoutADisplayLoadNoToolkit) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto maps = [] { return kova_test::read_file("/proc/self/maps"); };
  if (maps().find("kova-display.so") != std::string::npos) GTEST_SKIP() << "painted before in this process";
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"HeadlessProbe";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"HeadlessProbe", L"probe", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(h);
  InvalidateRect(h, nullptr, TRUE);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // no WM_PAINT headless
  EXPECT_FALSE(host::display::active());
  EXPECT_EQ(host::display::scale(), 1.0);
  DestroyWindow(h);
  std::string m2 = maps();
  EXPECT_EQ(m2.find("kova-display.so"), std::string::npos);
  EXPECT_EQ(m2.find("libgtk-3"), std::string::npos);
}

}  // namespace
