// Painting the main window's tree off screen: the first paint (layout, text
// and images laid out anew) and a warm repaint of the whole window, which
// must stay well under a frame (16 ms); and a hot-tracking repaint of one
// button, what moving the pointer costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "UIlib.h"
#include "host/codepage.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"

namespace {

std::string skin_dir() {
  const char* src = std::getenv("KOVA_SOURCE");
  return std::string(src ? src : KOVA_SOURCE_DIR) + "/skin/kova/";
}

struct MainWindow {
  CPaintManagerUI pm;
  MainWindow() {
    CPaintManagerUI::SetResourcePath(host::from_utf8(skin_dir()).c_str());
    CDialogBuilder b;
    CControlUI* root = b.Create(L"MainWindow.xml", static_cast<UINT>(0), nullptr, &pm);
    if (root) pm.AttachDialog(root);
  }
};

void BM_FirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    MainWindow w;
    auto canvas = host::duilib::snapshot(w.pm, w.pm.GetInitSize());
    if (!canvas) state.SkipWithError("no canvas");
    benchmark::DoNotOptimize(canvas);
  }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_WarmRepaint(benchmark::State& state) {
  MainWindow w;
  const SIZE size = w.pm.GetInitSize();
  auto canvas = host::display::make_canvas(size.cx, size.cy, static_cast<double>(state.range(0)));
  if (!canvas) {
    state.SkipWithError("no canvas");
    return;
  }
  const RECT all{0, 0, size.cx, size.cy};
  w.pm.Render(*canvas, all);
  for (auto _ : state) w.pm.Render(*canvas, all);
}
BENCHMARK(BM_WarmRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_HotButton(benchmark::State& state) {
  MainWindow w;
  const SIZE size = w.pm.GetInitSize();
  auto canvas = host::display::make_canvas(size.cx, size.cy, 1.0);
  if (!canvas) {
    state.SkipWithError("no canvas");
    return;
  }
  w.pm.Render(*canvas, RECT{0, 0, size.cx, size.cy});
  CControlUI* button = w.pm.FindControl(L"btnCertPage");
  const RECT r = button->GetPos();
  bool hot = false;
  for (auto _ : state) {
    TEventUI e;
    e.Type = (hot = !hot) ? UIEVENT_MOUSEENTER : UIEVENT_MOUSELEAVE;
    button->Event(e);
    w.pm.Render(*canvas, r);
  }
}
BENCHMARK(BM_HotButton)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
