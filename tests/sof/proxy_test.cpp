// The SOF client's settings: the default server.
#include <gtest/gtest.h>

#include "sof/soapSender.h"

// Runs as a process of its own under CTest, before any SetServer.
TEST(SofSetting, StartsAtTheDefaultServer) {
  EXPECT_EQ(soapSender::Server(), sof::kDefaultServer);
  EXPECT_EQ(soapSender::Port(), 8080);
}
