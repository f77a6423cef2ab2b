// RegisterWindowMessage: one number a name, in the registered range.
#include <gtest/gtest.h>

#include "host/extras.h"

namespace {

// Programs agree on a registered message by its name alone, as the shell's
// "TaskbarCreated" reaches every tray program.
TEST(RegisteredMessages, OneNameOneNumberInTheRegisteredRange) {
  const UINT taskbar = RegisterWindowMessageW(L"TaskbarCreated");
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_LE(taskbar, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), taskbar);
  EXPECT_NE(RegisterWindowMessageW(L"SomethingElse"), taskbar);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
