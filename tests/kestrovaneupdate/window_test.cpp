// KestrovaneUpdate's window on a real X server: the rows its check adds
// while the window is up are drawn, not only the first one.
#include "desktop_fixture.h"
#include "upd_fixture.h"

namespace {
using namespace upd_test;
namespace desk = kova_test::desktop;

class UpdateWindow : public desk::DesktopTest {};

// Pixels of the band [top, top + height) of the window's list that are text, not the white background.
int dark_pixels(const desk::Pixels& shot, const desk::XWindow& w, int top, int height) {
  int n = 0;
  for (int y = w.y + top; y < w.y + top + height && y < shot.height; ++y)
    for (int x = w.x + 10; x < w.x + 300 && x < shot.width; ++x) {
      const std::uint32_t p = shot.at(x, y);
      if (((p >> 16) & 0xFF) < 128 && ((p >> 8) & 0xFF) < 128 && (p & 0xFF) < 128) ++n;
    }
  return n;
}

TEST_F(UpdateWindow, TheStatusRowsOfTheCheckAreDrawn) {
  kova_test::init_machine();
  install_stage("KestrovaneUpdate.exe");
  install_stage("WebLink.dll");
  install_skins();
  // A server nobody answers: the check ends with the local version and a failed connection.
  write_conf("127.0.0.1:1");
  Program upd(folder() + "/KestrovaneUpdate.exe", {});
  desk::XWindow w;
  ASSERT_TRUE(desk::find_window("柯斯翎更新程序", &w));
  const std::string path = kova_test::root() + "/update-window.png";
  desk::Pixels shot;
  // The header row (40 pixels under the caption and the list's padding), then two status rows of 30.
  const bool drawn = kova_test::wait_until(
      [&] {
        return desk::screenshot(path) && desk::read_png(path, &shot) && dark_pixels(shot, w, 84, 30) > 20 &&
               dark_pixels(shot, w, 114, 30) > 20;
      },
      30000, 200);
  EXPECT_TRUE(drawn) << "see " << path;
  EXPECT_GT(dark_pixels(shot, w, 44, 40), 20);  // the header row
}

}  // namespace
