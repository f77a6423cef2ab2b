// The USB key table: look-ups and the recognition of a plugged key.
#include <gtest/gtest.h>

#include <windows.h>

#include "UsbKeyTable.h"
#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

TEST(UsbKeyTable, LookupByTextIsFirstRowAndCaseSensitive) {
  struct Case {
    const wchar_t* text;
    int type;
  } cases[] = {
      {L"\\\\?\\usb#vid_465a&pid_0600#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 15},  // never 16
      {L"vid_8829&pid_0010", 1},
      {L"vid_8829&pid_0013", 1},
      {L"vid_055c&pid_e618", 19},
      {L"VID_055C&PID_E618", 0},
      {L"vid_0000&pid_0000", 11},
      {L"vid_046d&pid_c077", 0},
      {L"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetKeyTypeFromDeviceId(c.text), c.type) << std::wstring(c.text).size();
  EXPECT_EQ(sizeof UsbKeyTable / sizeof UsbKeyTable[0], 20u);
}

TEST(UsbKeyTable, RecognisesAPluggedKeyInEnumerationOrder) {
  kova_test::init_machine();
  std::wstring id;
  EXPECT_EQ(GetUsbKeyType(id), 0);
  EXPECT_TRUE(id.empty());

  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "046d", "c077", "mouse"}, &out), 0)
      << out;
  EXPECT_EQ(GetUsbKeyType(id), 0);
  // The key plugged first wins, although its row stands later in the table.
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "GM3000A1"}, &out), 0)
      << out;
  ASSERT_TRUE(host::usb_plug(0x8829, 0x0013, L"DM1"));
  EXPECT_EQ(GetUsbKeyType(id), 19);
  EXPECT_EQ(id, L"vid_055c&pid_e618");

  std::vector<std::wstring> paths;
  paths.push_back(L"kept");
  EnumUsbDevicePaths(paths);
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], L"kept");
  EXPECT_NE(paths[paths.size() - 2].find(L"vid_055c&pid_e618#"), std::wstring::npos) << paths.back();
}
