// The device-ID list: each plugged key's ID read through the key-interface
// library that config\kovadll.xml names for its type, the table's exact and
// vendor-only entries, and a key whose ID cannot be read.
#include <filesystem>

#include "key_service.h"

namespace {

class DeviceIds : public KeyOperations {
 protected:
  // config\kovadll.xml of the service's program folder (the machine root here).
  void Table(const std::string& devices) {
    kova_test::write_file(kova_test::root() + "/config/kovadll.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KOVADLL><DEVICEINFO>" + devices +
                              "</DEVICEINFO></KOVADLL>\n");
  }
  // One entry; an empty pid makes it the vendor's entry for every product.
  static std::string Entry(const std::string& vid, const std::string& pid, const std::string& name,
                           const std::string& dll) {
    return "<DEVICE" + (pid.empty() ? std::string() : " pid=\"" + pid + "\"") + " devicename=\"" + name +
           "\" dll=\"" + dll + "\">" + vid + "</DEVICE>";
  }
  static std::string Staged(const char* file) {
    return host::to_bytes(host::windows_path(kova_test::stage_dir() + "/" + file));
  }
  Json::Value Ids() { return call(port(), R"({"url":"GetDeviceIDList"})"); }
  // The Longmai driver puts its SKF library into System32, where mToken_K
  // binds it.
  static void LongmaiDriver() {
    const std::string dir = kova_test::root() + "/drive_c/Windows/System32";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(std::filesystem::absolute(kova_test::stage_dir() + "/mtoken_gm3000_kova.dll"),
                                    dir + "/mtoken_gm3000_kova.dll");
  }
};

// K1 is a Longmai key (vid_055c&pid_e618) named K1: mToken_K reads its SKF
// device name as the key ID once the library is initialised.
TEST_F(DeviceIds, TheExactEntryWinsWhereverItStandsAndTheLastVendorEntryOtherwise) {
  LongmaiDriver();
  const std::string mtoken = Staged("mToken_K.dll"), missing = Staged("NoSuchKey.dll");
  const struct {
    const char* name;
    std::string table;
    const char* code;
    const char* ids;
    const char* msg;
  } cases[] = {
      {"the shipped entry", Entry("vid_055c", "pid_e618", "LongmaiGM3000", mtoken), "0", "LongmaiGM3000||K1", ""},
      {"exact after the vendor's",
       Entry("vid_055c", "", "Vendor", missing) + Entry("VID_055C", "PID_E618", "Exact", mtoken), "0", "Exact||K1",
       ""},
      {"exact before the vendor's",
       Entry("vid_055c", "pid_e618", "Exact", mtoken) + Entry("vid_055c", "", "Vendor", missing), "0", "Exact||K1",
       ""},
      {"the later of two vendor entries",
       Entry("vid_055c", "", "First", missing) + Entry("vid_055c", "", "Second", mtoken), "0", "Second||K1", ""},
      {"the later vendor entry's library is missing",
       Entry("vid_055c", "", "First", mtoken) + Entry("vid_055c", "", "Second", missing), "1", "",
       "DLL file not exist or load failed"},
      {"another product of the vendor only", Entry("vid_055c", "pid_0001", "Other", mtoken), "0", "", ""},
      {"no entry for the vendor", Entry("vid_1677", "pid_0107", "HDCIDC", missing), "0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table(c.table);
    const Json::Value r = Ids();
    EXPECT_EQ(r["resultCode"].asString(), c.code) << r;
    EXPECT_EQ(r["IDList"].asString(), c.ids) << r;
    EXPECT_EQ(r["resultMsg"].asString(), c.msg) << r;
  }
}

// An ID that cannot be read is reported as what it is, not as a key without ID.
TEST_F(DeviceIds, AKeyWhoseIdCannotBeReadSaysWhy) {
  Table(Entry("vid_055c", "pid_e618", "LongmaiGM3000", Staged("mToken_K.dll")));
  // No driver: the library cannot be initialised.
  Json::Value r = Ids();
  EXPECT_EQ(r["resultCode"].asString(), "1") << r;
  EXPECT_EQ(r["resultMsg"].asString(), "没有发现Key或没有安装驱动！") << r;
  // Two keys of the type: the library connects to exactly one.
  LongmaiDriver();
  softtoken({"create", "K2", "--user-pin", "111111"});
  softtoken({"plug", "K2"});
  r = Ids();
  EXPECT_EQ(r["resultCode"].asString(), "1") << r;
  EXPECT_EQ(r["resultMsg"].asString(), "发现多个KEY，请拔除暂不使用的KEY！") << r;
  EXPECT_FALSE(r.isMember("IDList")) << r;
  // One key again: its ID.
  softtoken({"unplug", "K2"});
  r = Ids();
  EXPECT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_EQ(r["IDList"].asString(), "LongmaiGM3000||K1") << r;
}

}  // namespace
