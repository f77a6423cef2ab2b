// Which device notices are a key's arrival or removal, and the count and
// tray icon they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeyPlug.h"

namespace {

constexpr wchar_t kGuid[] = L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

TEST(KeyPlug, OnlyATableKeysArrivalOrRemovalCounts) {
  const std::wstring feitian = std::wstring(L"\\\\?\\usb#VID_096E&PID_0702#K1") + kGuid;
  const struct {
    const char* what;
    WPARAM event;
    std::wstring name;
    bool known, arrived, removed;
    const wchar_t* id;
  } cases[] = {
      {"a key arrives, upper case", DBT_DEVICEARRIVAL, feitian, true, true, false, L"vid_096e&pid_0702"},
      {"the key leaves", DBT_DEVICEREMOVECOMPLETE, feitian, true, false, true, L"vid_096e&pid_0702"},
      {"another notice of the key", 0x8001, feitian, true, false, false, L"vid_096e&pid_0702"},
      {"a mouse", DBT_DEVICEARRIVAL, std::wstring(L"\\\\?\\usb#vid_046d&pid_c077#5") + kGuid, false, false, false, L""},
      {"one '#' only", DBT_DEVICEARRIVAL, L"\\\\?\\usb#vid_096e&pid_0702", false, false, false, L""},
      {"no id between", DBT_DEVICEARRIVAL, L"a##b", false, false, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kova::KeyPlugEvent e = kova::KeyPlugOf(c.event, c.name);
    EXPECT_EQ(e.known_key, c.known);
    EXPECT_EQ(e.arrived, c.arrived);
    EXPECT_EQ(e.removed, c.removed);
    EXPECT_EQ(std::wstring(e.device_id.GetString()), c.id);
  }
  EXPECT_EQ(kova::DeviceIdOfInterface(L"x#AbC#y#z"), L"abc");
  EXPECT_EQ(kova::DeviceIdOfInterface(L"no hashes"), L"");
  EXPECT_TRUE(kova::IsRetiredKey(L"vid_d1a1&pid_2291"));
  EXPECT_FALSE(kova::IsRetiredKey(L"vid_096e&pid_0702"));
}

TEST(KeyPlug, TheTallyNeverGoesBelowNoneAndTheIconFollowsIt) {
  // '+' an arrival, '-' a removal; the icons shown after each.
  const struct {
    const char* notices;
    std::vector<UINT> icons;
    int count;
  } cases[] = {
      {"+", {102}, 1},
      {"+-", {102, 107}, 0},
      {"++-", {102, 102, 102}, 1},
      {"--+", {107, 107, 102}, 1},
      {"+--+", {102, 107, 107, 102}, 1},
  };
  for (const auto& c : cases) {
    kova::KeyTally tally;
    std::vector<UINT> icons;
    for (const char* n = c.notices; *n; ++n) icons.push_back(*n == '+' ? tally.Arrived() : tally.Removed());
    EXPECT_EQ(icons, c.icons) << c.notices;
    EXPECT_EQ(tally.Count(), c.count) << c.notices;
  }
}

}  // namespace
