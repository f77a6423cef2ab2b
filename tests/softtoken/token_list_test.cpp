// The names of the machine's tokens: a token made or removed, by this process
// or another, is listed or left out by the next call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/support.h"
#include "softtoken/token.h"

namespace {
// Until the tokens folder was last changed well in the past, as a reader that
// keeps the names while the folder stays the same requires of it.
void wait_until_folder_rests() {
  const std::string dir = softtoken::tokens_dir();
  for (;;) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long changed = std::max(st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1000000,
                                       st.st_ctim.tv_sec * 1000LL + st.st_ctim.tv_nsec / 1000000);
    if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 - changed > 300) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool make(const std::string& serial) {
  softtoken::Token t;
  t.serial = t.name = serial;
  return softtoken::save(t);
}
}  // namespace

TEST(SoftTokenList, EveryTokenMadeOrRemovedIsSeenByTheNextCall) {
  ASSERT_TRUE(make("T1"));
  for (bool rested : {true, false}) {
    SCOPED_TRACE(rested ? "after rest" : "at once");
    auto settle = [&] {
      if (!rested) return;
      wait_until_folder_rests();
      softtoken::list_serials();
    };
    settle();
    EXPECT_EQ(softtoken::list_serials(), (std::vector<std::string>{"T1"}));
    settle();
    ASSERT_TRUE(make("T2"));
    EXPECT_EQ(softtoken::list_serials(), (std::vector<std::string>{"T1", "T2"}));
    settle();
    ASSERT_TRUE(softtoken::remove_token("T2"));
    EXPECT_EQ(softtoken::list_serials(), (std::vector<std::string>{"T1"}));
    settle();
    // A file put there by another program (the tool, a copy): one name for
    // another of the same length.
    ASSERT_TRUE(make("T3"));
    std::filesystem::rename(softtoken::tokens_dir() + "/T3.json", softtoken::tokens_dir() + "/T4.json");
    EXPECT_EQ(softtoken::list_serials(), (std::vector<std::string>{"T1", "T4"}));
    ASSERT_TRUE(softtoken::remove_token("T4"));
  }
}
