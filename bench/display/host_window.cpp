// The bench's window through the host: a top-level window whose owner
// thread paints the control tree into a canvas on WM_PAINT and presents it,
// as the suite's painters do. With "repaint N" it then repaints the whole
// window N times and prints the median and the longest in milliseconds; it
// prints "idle" when it has nothing more to do and waits for its end.
#include <host/display.h>
#include <host/extras.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control_tree.h"

namespace {

std::unique_ptr<host::display::Canvas> g_canvas;
unsigned g_variant = 0;
double g_last_paint_ms = 0;

void paint_tree(host::display::Canvas& c) {
  host::display::Font font;
  for (const auto& k : display_bench::control_tree(g_variant)) {
    RECT r{k.left, k.top, k.right, k.bottom};
    c.fill(r, k.background);
    c.frame(r, k.border);
    if (k.text.empty()) continue;
    font.size = k.font_size;
    c.text(r, k.text, font, k.text_colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
}

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT: {
      auto t0 = std::chrono::steady_clock::now();
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      if (!g_canvas) g_canvas = host::display::make_canvas(display_bench::kWidth, display_bench::kHeight);
      paint_tree(*g_canvas);
      host::display::present(h, *g_canvas, &ps.rcPaint);
      EndPaint(h, &ps);
      g_last_paint_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// Handles messages until a WM_PAINT was handled.
void pump_one_paint() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    bool paint = msg.message == WM_PAINT;
    DispatchMessageW(&msg);
    if (paint) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = L"DisplayBench";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"DisplayBench", L"display bench", WS_POPUP, 0, 0, display_bench::kWidth,
                           display_bench::kHeight, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(h, SW_SHOW);
  pump_one_paint();
  if (argc > 2 && std::strcmp(argv[1], "repaint") == 0) {
    int n = std::max(1, std::atoi(argv[2]));
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
      ++g_variant;  // every repaint changes what the buttons look like
      InvalidateRect(h, nullptr, FALSE);
      pump_one_paint();
      times.push_back(g_last_paint_ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("repaint %.3f %.3f\n", times[times.size() / 2], times.back());
  }
  std::printf("idle\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
