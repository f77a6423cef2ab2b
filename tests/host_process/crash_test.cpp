// Unhandled faults in a child process: the filter, the dump and the fatal exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "kova_test/support.h"

namespace {
TEST(Crash, FilterWritesTheDumpAndTheFatalExitEndsTheProcess) {
  struct Case {
    const char* kind;
    const char* mode;
    const char* code;
  } cases[] = {
      {"segv", "", "code 0xc0000005 signal 11"},
      {"abort", "locked", "code 0x40000015 signal 6"},  // a later filter changes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dump = kova_test::root() + "/" + c.kind + ".dmp";
    std::string out;
    int rc = kova_test::run({KOVA_SYNC_PEER, "crash", c.kind, dump, c.mode}, &out);
    EXPECT_EQ(rc, 21);  // the low byte of STATUS_FATAL_APP_EXIT
    EXPECT_NE(out.find("FatalAppExit: 出现错误，请反馈，谢谢！"), std::string::npos) << out;
    EXPECT_EQ(out.find("other filter ran"), std::string::npos);
    std::string d = kova_test::read_file(dump);
    EXPECT_EQ(d.rfind("KOVA-MINIDUMP 1\n", 0), 0u) << d;
    EXPECT_NE(d.find(c.code), std::string::npos) << d;
    EXPECT_NE(d.find("\nframe 0 0x"), std::string::npos) << d;
    EXPECT_NE(d.find("\nthread "), std::string::npos) << d;
    // Modules are listed; the callback took the data segments out of each.
    EXPECT_NE(d.find("kova_sync_peer\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\nmodule 0x"), std::string::npos) << d;
    EXPECT_EQ(d.find("flags 0xf "), std::string::npos) << d;
    EXPECT_NE(d.find("flags 0xd "), std::string::npos) << d;
    EXPECT_EQ(d.substr(d.size() - 4), "end\n");
  }
}

TEST(Crash, ModuleLibraryCannotReplaceALockedFilter) {
  const std::string dump = kova_test::root() + "/module.dmp";
  std::string out;
  for (const char* mode : {"locked", ""}) {
    SCOPED_TRACE(mode);
    out.clear();
    int rc = kova_test::run({KOVA_SYNC_PEER, "crash", "segv", dump, mode, KOVA_TEST_MODULE}, &out);
    bool locked = *mode != 0;
    // The module's own copy of the host code sees the program's filter.
    EXPECT_NE(out.find("module saw a filter: " + std::string(locked ? "0" : "1")), std::string::npos) << out;
    EXPECT_EQ(out.find("module filter ran") == std::string::npos, locked) << out;
    EXPECT_EQ(rc, locked ? 21 : 128 + 11);
  }
}

TEST(Crash, WithoutAWritableFolderTheMessageStillShows) {
  std::string out;
  int rc = kova_test::run({KOVA_SYNC_PEER, "crash", "segv", kova_test::root() + "/no/such/dir/x.dmp", ""}, &out);
  EXPECT_EQ(rc, 21);
  EXPECT_NE(out.find("FatalAppExit: "), std::string::npos);
}
}  // namespace
