// The Fire IE add-on installer on a Firefox profile laid out as Firefox
// leaves it: the package of the build unpacked into the profile, one record
// in extensions.json, the rule file, and the profile left alone where it is
// missing or broken.
#include <json/json.h>
#include <zlib.h>

#include <filesystem>
#include <memory>

#include "FirefoxAddonInstaller.h"
#include "check_support.h"

namespace {
namespace fs = std::filesystem;

std::string firefox_dir() {
  return kova_test::root() + "/users/" + host::user_name() + "/AppData/Roaming/Mozilla/Firefox";
}

// A zip of stored entries, made here so that its names can be what an
// attacker would choose.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  auto u16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, unsigned long v) {
    u16(s, static_cast<unsigned>(v & 0xFFFF));
    u16(s, static_cast<unsigned>(v >> 16));
  };
  for (const auto& e : entries) {
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.second.data()), e.second.size());
    const unsigned long offset = out.size();
    u32(out, 0x04034b50);
    u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
    u32(out, crc), u32(out, e.second.size()), u32(out, e.second.size());
    u16(out, static_cast<unsigned>(e.first.size())), u16(out, 0);
    out += e.first + e.second;
    u32(central, 0x02014b50);
    u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0x21);
    u32(central, crc), u32(central, e.second.size()), u32(central, e.second.size());
    u16(central, static_cast<unsigned>(e.first.size())), u16(central, 0), u16(central, 0), u16(central, 0);
    u16(central, 0), u32(central, 0), u32(central, offset);
    central += e.first;
  }
  const unsigned long start = out.size();
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0), u16(out, 0), u16(out, static_cast<unsigned>(entries.size())),
      u16(out, static_cast<unsigned>(entries.size()));
  u32(out, central.size()), u32(out, start), u16(out, 0);
  return out;
}

class Firefox : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    check_test::set_program();
    fs::copy_file(kova_test::stage_dir() + "/conf/firefox.xpi", check_test::program_dir() + "/conf/firefox.xpi");
    check_test::write_conf("fireieUrl.ini", "[IEModeUrl]\r\na=https://a.example/*\r\nb=https://b.example/*\r\n");
    check_test::write_conf("patterns.ini", "[Settings]\r\nversion=1\r\n[Empty]\r\n[Rule]\r\ntext=x\r\n");
  }
  // profiles.ini and the default profile with one add-on of another maker.
  std::string LayOutProfile(const std::string& extensions_json) {
    const std::string profile = firefox_dir() + "/Profiles/k0va.default";
    fs::create_directories(profile);
    kova_test::write_file(firefox_dir() + "/profiles.ini",
                          "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=default\r\nIsRelative=1\r\n"
                          "Path=Profiles/k0va.default\r\nDefault=1\r\n");
    kova_test::write_file(profile + "/extensions.json", extensions_json);
    return profile;
  }
  static bool Install() {
    auto installer = std::make_unique<FirefoxAddonInstaller>();
    return installer->Install(host::windows_path(check_test::program_dir() + "/conf/firefox.xpi").c_str());
  }
  static Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
  }
};

TEST_F(Firefox, TheAddonLandsInTheProfileWithOneRecordAndItsRules) {
  const std::string profile =
      LayOutProfile("{\"schemaVersion\":19,\"addons\":[{\"id\":\"other@maker\",\"active\":true}]}");
  const std::string conflicting = profile + "/extensions/{77b819fa-95ad-4f2c-ac7c-486b356188a9}";
  fs::create_directories(conflicting);
  kova_test::write_file(conflicting + "/install.rdf", "old");
  ASSERT_TRUE(Install());
  const std::string addon = profile + "/extensions/fireie@fireie.org";
  EXPECT_NE(kova_test::read_file(addon + "/install.rdf").find("<em:id>fireie@fireie.org</em:id>"), std::string::npos);
  EXPECT_TRUE(fs::exists(addon + "/chrome/content/options2.xul"));
  EXPECT_FALSE(fs::exists(conflicting));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Json::Value doc = Parse(kova_test::read_file(profile + "/extensions.json"));
    ASSERT_TRUE(doc["addons"].isArray());
    ASSERT_EQ(doc["addons"].size(), 2u);
    EXPECT_EQ(doc["addons"][0]["id"].asString(), "other@maker");
    const Json::Value& ours = doc["addons"][1];
    EXPECT_EQ(ours["id"].asString(), "fireie@fireie.org");
    EXPECT_EQ(ours["version"].asString(), "0.4.6.2");
    EXPECT_EQ(ours["location"].asString(), "app-profile");
    EXPECT_TRUE(ours["installDate"].isString());
    EXPECT_TRUE(ours["aboutURL"].isInt());
    EXPECT_EQ(ours["locales"].size(), 6u);
    EXPECT_EQ(ours["targetApplications"].size(), 2u);
    EXPECT_EQ(host::windows_path(addon), host::from_utf8(ours["descriptor"].asString()));
    EXPECT_EQ(doc["schemaVersion"].asInt(), 19);
    if (run == 0) {
      ASSERT_TRUE(Install());  // a second run replaces its record
    }
  }
  const std::string rules = kova_test::read_file(profile + "/fireie/patterns.ini");
  EXPECT_EQ(rules,
            "[Settings]\r\nversion=1\r\n[Empty]\r\n[Rule]\r\ntext=x\r\n"
            "[Rule]\r\ntext=a=https://a.example/*\r\nhitCount=0\r\nlastHit=0\r\n"
            "[Subscription rules]\r\na=https://a.example/*\r\n"
            "[Rule]\r\ntext=b=https://b.example/*\r\nhitCount=0\r\nlastHit=0\r\n"
            "[Subscription rules]\r\nb=https://b.example/*\r\n");
  EXPECT_FALSE(fs::exists(profile + "/extensions.json.kova-tmp"));
}

TEST_F(Firefox, MissingOrBrokenProfilesAreLeftAlone) {
  // No Firefox for this user: nothing is made.
  ASSERT_TRUE(Install());
  EXPECT_FALSE(fs::exists(firefox_dir()));
  // A broken add-on database stays as it was; the add-on is unpacked all the same.
  for (const std::string broken : {"{\"addons\": [", "{\"schemaVersion\":19}", "{\"addons\":null}"}) {
    SCOPED_TRACE(broken);
    const std::string profile = LayOutProfile(broken);
    ASSERT_TRUE(Install());
    EXPECT_EQ(kova_test::read_file(profile + "/extensions.json"), broken);
    EXPECT_TRUE(fs::exists(profile + "/extensions/fireie@fireie.org/install.rdf"));
  }
}

TEST_F(Firefox, APackageWhoseNamesLeaveTheFolderIsRefused) {
  const std::string profile = LayOutProfile("{\"addons\":[]}");
  for (const std::string evil : {"../../evil.txt", "/tmp/evil.txt", "chrome/../../evil.txt"}) {
    SCOPED_TRACE(evil);
    kova_test::write_file(check_test::program_dir() + "/conf/firefox.xpi",
                          stored_zip({{evil, "owned"}, {"install.rdf", "x"}}));
    EXPECT_FALSE(Install());
    EXPECT_FALSE(fs::exists(profile + "/extensions/evil.txt"));
    EXPECT_FALSE(fs::exists(profile + "/evil.txt"));
    // Nothing half-unpacked is left to pass for an installed add-on.
    EXPECT_FALSE(fs::exists(profile + "/extensions/fireie@fireie.org"));
    EXPECT_EQ(kova_test::read_file(profile + "/extensions.json"), "{\"addons\":[]}");
  }
  // A plain package of the same making goes in.
  kova_test::write_file(check_test::program_dir() + "/conf/firefox.xpi", stored_zip({{"install.rdf", "fine"}}));
  EXPECT_TRUE(Install());
  EXPECT_EQ(kova_test::read_file(profile + "/extensions/fireie@fireie.org/install.rdf"), "fine");
}

}  // namespace
