// The desktop fixture itself: a server of its own, screenshots and the
// comparison of regions.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "kova_test/support.h"

namespace kova_test::desktop {
namespace {

using Fixture = DesktopTest;

TEST_F(Fixture, ServerScreenshotAndRegionComparison) {
  EXPECT_EQ(std::getenv("DISPLAY"), display());
  std::string shot = kova_test::root() + "/screen.png";
  ASSERT_TRUE(screenshot(shot));
  Pixels p;
  ASSERT_TRUE(read_png(shot, &p));
  EXPECT_EQ(p.width, screen().cx);
  EXPECT_EQ(p.height, screen().cy);
  EXPECT_EQ(p.at(10, 10) & 0xFFFFFF, 0u);  // an empty server's root is black
  EXPECT_TRUE(top_level_windows().empty());

  std::string part = kova_test::root() + "/part.png";
  ASSERT_TRUE(crop_png(shot, RECT{0, 0, 40, 30}, part));
  ASSERT_TRUE(read_png(part, &p));
  EXPECT_EQ(p.width, 40);
  EXPECT_EQ(p.height, 30);
  EXPECT_FALSE(region_matches(shot, RECT{0, 0, 40, 30}, "no-such-reference.png"));
}

}  // namespace
}  // namespace kova_test::desktop
