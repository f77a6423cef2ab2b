// The window layer lets exactly the suite's messages between programs leave a process, as scalars.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "KovaMessages.h"
#include "host/extras.h"

namespace {

bool IsSuiteCrossMessage(UINT m) {
  return std::find(std::begin(kCrossProcessMessages), std::end(kCrossProcessMessages), m) !=
         std::end(kCrossProcessMessages);
}

TEST(MessageAllowList, EveryMessageBetweenProgramsCrossesAsAScalar) {
  for (UINT m : kCrossProcessMessages) EXPECT_EQ(host::cross_process_kind(m), host::CrossKind::Scalar) << m;
}

TEST(MessageAllowList, NothingElseCrossesButTheSystemsCloseQuitAndCopyData) {
  for (UINT m = 0; m <= 0xFFFF; ++m) {
    const host::CrossKind kind = host::cross_process_kind(m);
    if (m == WM_COPYDATA) {
      EXPECT_EQ(kind, host::CrossKind::CopyData);
    } else if (m == WM_CLOSE || m == WM_QUIT) {
      EXPECT_EQ(kind, host::CrossKind::Scalar);
    } else if (!IsSuiteCrossMessage(m)) {
      EXPECT_EQ(kind, host::CrossKind::None) << "message " << m << " crosses but KovaMessages.h does not list it";
    }
  }
}

}  // namespace
