// The machine UUID: its file beside the program, its checks, and where a new
// one comes from.
#include <filesystem>

#include "fixture.h"
#include "host/extras.h"

using namespace hostprobe_test;
namespace fs = std::filesystem;

namespace {

bool lower_hex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The MD5 the openssl command computes for a text.
std::string openssl_md5(const std::string& text) {
  const std::string file = kova_test::root() + "/md5.in";
  kova_test::write_file(file, text);
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "md5", "-r", file}, &out), 0);
  return out.substr(0, 32);
}

}  // namespace

TEST_F(HostProbe, UuidIsMadeOnceAndKeptBesideTheProgram) {
  bool is_new = false;
  const std::string id = probe_->GetUUID(&is_new);
  EXPECT_TRUE(lower_hex32(id)) << id;
  EXPECT_TRUE(is_new);
  // Exactly the 32 characters, no line end, in the program folder only.
  EXPECT_EQ(kova_test::read_file(dir_ + "/uuid.config"), id);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/elsewhere/uuid.config"));
  for (int i = 0; i < 3; ++i) {
    is_new = true;
    EXPECT_EQ(probe_->GetUUID(&is_new), id);
    EXPECT_FALSE(is_new);
  }
  // The report carries the same identifier.
  ClientInfos info;
  ASSERT_EQ(probe_->CollectClientInfo(&info), 0);
  EXPECT_EQ(host::utf8(info.UUID), id);
  EXPECT_EQ(host::utf8(info.systemInfo.ID), id);
}

TEST_F(HostProbe, OnlyAFirstLineOf32CharactersIsKept) {
  const std::string good(32, 'a');
  struct Case {
    std::string content;
    bool kept;
  } cases[] = {
      {good + "\n", true},
      {good + "\nmore text", true},
      {std::string(32, 'Z'), true},  // the characters are not checked
      {good + "\r\n", false},
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {"", false},
      {std::string(200, 'b'), false},
  };
  for (const Case& c : cases) {
    kova_test::write_file(dir_ + "/uuid.config", c.content);
    bool is_new = !c.kept;
    const std::string id = probe_->GetUUID(&is_new);
    EXPECT_EQ(is_new, !c.kept) << c.content;
    if (c.kept) {
      EXPECT_EQ(id, c.content.substr(0, 32));
      EXPECT_EQ(kova_test::read_file(dir_ + "/uuid.config"), c.content);
    } else {
      EXPECT_TRUE(lower_hex32(id)) << c.content;
      EXPECT_EQ(kova_test::read_file(dir_ + "/uuid.config"), id);
    }
  }
}

TEST_F(HostProbe, UuidFromTheDiskSerialIsTheSameEachTime) {
  const std::string block = kova_test::root() + "/block";
  fs::create_directories(block + "/sda/device");
  // Padding blanks around the serial do not count.
  kova_test::write_file(block + "/sda/device/vpd_pg80", std::string("\x00\x80\x00\x0c", 4) + "  WD-ABC123  ");
  setenv("KOVA_BLOCK_SYSFS", block.c_str(), 1);
  bool is_new = false;
  const std::string id = probe_->GetUUID(&is_new);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(id, openssl_md5("WD-ABC123"));
  fs::remove(dir_ + "/uuid.config");
  EXPECT_EQ(probe_->GetUUID(&is_new), id);
  EXPECT_TRUE(is_new);

  // Without a disk that answers, every new identifier is a fresh one.
  fs::remove_all(block + "/sda");
  fs::remove(dir_ + "/uuid.config");
  const std::string a = probe_->GetUUID(&is_new);
  fs::remove(dir_ + "/uuid.config");
  const std::string b = probe_->GetUUID(&is_new);
  EXPECT_TRUE(lower_hex32(a));
  EXPECT_TRUE(lower_hex32(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, id);
}

TEST_F(HostProbe, UuidIsReturnedWhenItsFileCannotBeWritten) {
  // A folder in the file's place: nothing can be read or written there.
  fs::create_directories(dir_ + "/uuid.config");
  bool is_new = false;
  const std::string a = probe_->GetUUID(&is_new);
  EXPECT_TRUE(lower_hex32(a));
  EXPECT_TRUE(is_new);
  EXPECT_TRUE(fs::is_directory(dir_ + "/uuid.config"));
}
