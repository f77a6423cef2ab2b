// The real Solvara on a USB bus with udev, emulated by umockdev: a key of a
// listed VID:PID put on the bus is served (SOF_GetUserList lists its
// certificate), and taken off it is gone.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <json/json.h>
#include <string>

#include "host/extras.h"
#include "kova_test/child.h"
#include "solvara_fixture.h"

namespace fs = std::filesystem;

namespace {
std::string UserList(DWORD port) {
  std::string out;
  kova_test::run({"/usr/bin/curl", "-s", "--max-time", "30", "-X", "POST", "--data", R"({"url":"SOF_GetUserList"})",
                  "http://127.0.0.1:" + std::to_string(port) + "/caclient"},
                 &out);
  Json::Value v;
  Json::Reader().parse(out, v);
  return v["UserList"].asString();
}

// The environment of a program umockdev-wrapper starts on the testbed `dir`,
// for the children started while it stands.
class UnderTestbed {
 public:
  explicit UnderTestbed(const std::string& dir) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    old_asan_ = asan ? asan : "";
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    setenv("ASAN_OPTIONS", (old_asan_ + ":verify_asan_link_order=0").c_str(), 1);
    if (!dir.empty()) setenv("UMOCKDEV_DIR", dir.c_str(), 1);
  }
  ~UnderTestbed() {
    unsetenv("LD_PRELOAD");
    unsetenv("UMOCKDEV_DIR");
    setenv("ASAN_OPTIONS", old_asan_.c_str(), 1);
  }

 private:
  std::string old_asan_;
};

// The emulated bus holding the key `token` as vid:pid, and the real Solvara
// started on its testbed.
struct OnTheBus {
  std::unique_ptr<kova_test::Child> bus, solvara;
  std::string line;
  void Start(const std::string& vid, const std::string& pid, const std::string& token) {
    {
      UnderTestbed env("");
      bus = std::make_unique<kova_test::Child>(
          std::vector<std::string>{kova_test::build_dir() + "/tests/usb_bus", "--hold", vid, pid, token});
    }
    ASSERT_TRUE(bus->started());
    ASSERT_TRUE(bus->read_line(&line));
    ASSERT_EQ(line.rfind("plugged /", 0), 0u) << line;
    {
      UnderTestbed env(line.substr(8));
      solvara =
          std::make_unique<kova_test::Child>(std::vector<std::string>{kova_test::stage_dir() + "/Solvara/Solvara.exe"});
    }
    ASSERT_TRUE(solvara->started());
  }
};
}  // namespace

TEST(SolvaraOnAUdevBus, AListedKeyOnTheBusIsServedAndGoneWhenPulled) {
  const std::string table = kova_test::root() + "/keys.d";
  setenv("KOVA_KEYS_D", table.c_str(), 1);
  kova_test::write_file(table + "/longmai.conf",
                        "[CSP]\nName=Longmai mToken GM3000 for KOVA CSP V1.1\nLibrary=" +
                            fs::canonical(kova_test::build_dir() + "/vendor-libs/libkova-skf-standin.so").string() +
                            "\nVendor=Longmai\nPackage=longmai-gm3000-skf\n");
  kova_test::init_machine();
  // A Longmai GM3000 (vid_055c&pid_e618) carrying a certificate, not plugged
  // as a virtual device: only the bus has it.
  softtoken({"create", "LM1", "--user-pin", "111111"});
  softtoken({"container", "LM1", "SM2_C", "--type", "sm2"});
  softtoken({"issue", "LM1", "SM2_C", "--subject", "CN=On The Bus,O=Org,C=CN"});

  OnTheBus on;
  ASSERT_NO_FATAL_FAILURE(on.Start("055c", "e618", "LM1"));
  auto& bus = on.bus;
  std::string& line = on.line;
  const DWORD port = WaitForPort();
  ASSERT_NE(port, 0u);
  EXPECT_NE(UserList(port).find("On The Bus||"), std::string::npos);

  ASSERT_EQ(::kill(bus->pid(), SIGUSR1), 0);
  ASSERT_TRUE(bus->read_line(&line));
  ASSERT_EQ(line, "removed");
  EXPECT_TRUE(kova_test::wait_until([&] { return UserList(port).find("On The Bus") == std::string::npos; }));
  unsetenv("KOVA_KEYS_D");
}

// A key whose VID:PID no table of the service lists is not served: no
// vendor's library is loaded for it and the list stays empty.
TEST(SolvaraOnAUdevBus, AKeyOfAnUnlistedIdOnTheBusIsIgnored) {
  const std::string table = kova_test::root() + "/keys.d";
  setenv("KOVA_KEYS_D", table.c_str(), 1);
  const std::string library = fs::canonical(kova_test::build_dir() + "/vendor-libs/libkova-skf-standin.so").string();
  kova_test::write_file(table + "/longmai.conf", "[CSP]\nName=Longmai mToken GM3000 for KOVA CSP V1.1\nLibrary=" +
                                                     library + "\nVendor=Longmai\nPackage=longmai-gm3000-skf\n");
  kova_test::init_machine();
  // The software key answers for any id; only the service's tables tell a
  // key from another device.
  ASSERT_EQ(softtoken({"create", "UN1", "--user-pin", "111111", "--vid", "abcd", "--pid", "1234"}), 0);
  ASSERT_EQ(softtoken({"container", "UN1", "SM2_C", "--type", "sm2"}), 0);
  ASSERT_EQ(softtoken({"issue", "UN1", "SM2_C", "--subject", "CN=Unlisted,O=Org,C=CN"}), 0);

  OnTheBus on;
  ASSERT_NO_FATAL_FAILURE(on.Start("abcd", "1234", "UN1"));
  auto& solvara = on.solvara;
  const DWORD port = WaitForPort();
  ASSERT_NE(port, 0u);
  EXPECT_EQ(UserList(port), "");
  EXPECT_EQ(kova_test::read_file("/proc/" + std::to_string(solvara->pid()) + "/maps").find(library), std::string::npos);
  unsetenv("KOVA_KEYS_D");
}
