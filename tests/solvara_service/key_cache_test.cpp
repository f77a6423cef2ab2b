// What the service keeps from one request to the next (the vendor library,
// the software key's parsed token) must never hide a change: a key plugged
// or pulled, a token changed by another process, a library file replaced.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Base64.h"
#include "CertUtil.h"
#include "host/extras.h"
#include "key_service.h"
#include "kova_test/openssl.h"
#include "kova_test/tmpfs.h"
#include "pin_user.h"

namespace fs = std::filesystem;

namespace {
const char kLongmaiCsp[] = "Longmai mToken GM3000 for KOVA CSP V1.1";

std::string token_file(const std::string& serial) { return kova_test::root() + "/tokens/" + serial + ".json"; }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The first serial of the user list (the signing certificate of K1).
std::string first_serial(u_short port) {
  const std::string users = call(port, R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  const size_t at = users.find("||");
  return at == std::string::npos ? std::string() : users.substr(at + 2, users.find("&&&") - at - 2);
}

size_t listed(u_short port) {
  const std::string users = call(port, R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  size_t n = 0;
  for (size_t at = users.find("||"); at != std::string::npos; at = users.find("||", at + 2)) ++n;
  return n;
}

// SignData of `id`, the PIN dialog answered with `pins` when one is expected.
Json::Value sign(u_short port, const std::string& id, const std::vector<std::wstring>& pins = {}) {
  std::unique_ptr<PinUser> user;
  if (!pins.empty()) user = std::make_unique<PinUser>(pins, false);
  return call(port, R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"kova"})");
}

bool signed_by(const Json::Value& reply, const std::string& id) {
  return reply["resultCode"].asString() == "0" && SerialOfBase64Cert(reply["Cert"].asString()) == id &&
         kova_test::sm2_signature_verifies(Base64Decode(reply["Cert"].asString()), "kova",
                                           Base64Decode(reply["SignData"].asString()));
}

// Replaces a file the way an installer does: a new file renamed over it.
void replace_file(const std::string& from, const std::string& to) {
  const std::string tmp = to + ".new";
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
  fs::rename(tmp, to);
}
}  // namespace

TEST_F(KeyOperations, ATokenChangedByAnotherProcessIsSeenByTheNextRequest) {
  const std::string id = first_serial(port());
  ASSERT_FALSE(id.empty());
  const std::string login = R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":")";
  ASSERT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
  // Old enough that the service trusts what it read of the file, then
  // changed by the tool, another process: its new PIN and container are seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
  softtoken({"set-pin", "K1", "user", "222222"});
  EXPECT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "1");
  EXPECT_EQ(call(port(), login + "222222\"}")["resultCode"].asString(), "0");
  softtoken({"container", "K1", "SM2_D", "--type", "sm2"});
  softtoken({"issue", "K1", "SM2_D", "--subject", "CN=Zhao,O=Org,C=CN", "--only", "sign"});
  EXPECT_EQ(listed(port()), 3u);
  // A second key plugged, then both pulled, between two requests.
  softtoken({"create", "K2", "--user-pin", "111111"});
  softtoken({"container", "K2", "C", "--type", "sm2"});
  softtoken({"issue", "K2", "C", "--subject", "CN=Qian,O=Org,C=CN", "--only", "sign"});
  softtoken({"plug", "K2"});
  EXPECT_EQ(listed(port()), 4u);
  softtoken({"unplug", "K1"});
  EXPECT_EQ(listed(port()), 1u);
  softtoken({"unplug", "K2"});
  EXPECT_EQ(listed(port()), 0u);
  softtoken({"plug", "K1"});
  EXPECT_EQ(listed(port()), 3u);
}

TEST_F(KeyOperations, TheTokenFileIsWrittenOnlyWhenItsContentChanges) {
  const std::string id = first_serial(port());
  const std::string login = R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":")";
  ASSERT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
  const struct stat before = stat_of(token_file("K1"));
  // Reading the key and a right PIN with a full counter change nothing.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
  EXPECT_EQ(listed(port()), 2u);
  struct stat now = stat_of(token_file("K1"));
  EXPECT_EQ(now.st_ino, before.st_ino);
  EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A wrong PIN counts down in the PIN's own record, which the tool (another
  // process) reads; the token's file is not written for a try.
  EXPECT_EQ(call(port(), login + "000000\"}")["resultMsg"].asString(), "passWd is error,You have 5 more chances.");
  std::string shown;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "show", "K1"}, &shown), 0);
  EXPECT_NE(shown.find("user PIN 5/6"), std::string::npos) << shown;
  // The right PIN fills the counter again.
  ASSERT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "show", "K1"}, &shown), 0);
  EXPECT_NE(shown.find("user PIN 6/6"), std::string::npos) << shown;
  EXPECT_EQ(call(port(), login + "000000\"}")["resultMsg"].asString(), "passWd is error,You have 5 more chances.");
  now = stat_of(token_file("K1"));
  EXPECT_EQ(now.st_ino, before.st_ino);
  EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(now.st_mode & 0777, 0600u);
}

// A key on a full disk cannot count a try, so it compares no PIN: the page
// hears of a failure, not of a wrong PIN with its tries.
TEST_F(KeyOperations, AKeyThatCannotCountATryCallsNoPinWrong) {
  const std::string id = first_serial(port());
  const std::string login = R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":")";
  kova_test::Tmpfs disk(kova_test::root() + "/tokens-disk", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const std::string tokens = kova_test::root() + "/tokens";
  for (const auto& e : fs::directory_iterator(tokens))
    fs::copy(e.path(), disk.dir() + "/" + e.path().filename().string(), fs::copy_options::recursive);
  fs::rename(tokens, tokens + "-old");
  fs::create_directory_symlink(disk.dir(), tokens);
  ASSERT_TRUE(disk.fill());
  for (const char* pin : {"000000", "111111"}) {
    const Json::Value reply = call(port(), login + pin + "\"}");
    EXPECT_NE(reply["resultCode"].asString(), "0") << pin;
    EXPECT_EQ(reply["resultMsg"].asString(), "passWd is not verified,the key cannot save its retry counter.") << pin;
  }
  disk.free();
  EXPECT_EQ(call(port(), login + "000000\"}")["resultMsg"].asString(), "passWd is error,You have 5 more chances.");
  EXPECT_EQ(call(port(), login + "111111\"}")["resultCode"].asString(), "0");
}

TEST_F(KeyOperations, AVendorLibraryReplacedBetweenRequestsIsLoadedAgain) {
  // The provider names a copy of the vendor library that the test may replace.
  const std::string dir = kova_test::root() + "/vendor";
  fs::create_directories(dir);
  const std::string lib = dir + "/mtoken_gm3000_kova.dll";
  const std::string real = kova_test::stage_dir() + "/mtoken_gm3000_kova.dll";
  fs::copy_file(real, lib);
  softtoken({"register-csp", kLongmaiCsp, lib});
  EXPECT_EQ(listed(port()), 2u);
  EXPECT_EQ(listed(port()), 2u);
  // Another library under that name: it lacks the SKF calls, so it does not bind.
  replace_file(kova_test::stage_dir() + "/SetUserPIN.dll", lib);
  EXPECT_EQ(listed(port()), 0u);
  replace_file(real, lib);
  EXPECT_EQ(listed(port()), 2u);
  // With its key pulled the library is let go; plugged again, it is loaded again.
  softtoken({"unplug", "K1"});
  EXPECT_EQ(listed(port()), 0u);
  softtoken({"plug", "K1"});
  EXPECT_EQ(listed(port()), 2u);
}

TEST_F(KeyOperations, AProviderPathOrAPlugChangedByAnotherProcessAfterARestIsSeenByTheNextRequest) {
  const std::string dir = kova_test::root() + "/vendor";
  fs::create_directories(dir);
  const std::string lib = dir + "/mtoken_gm3000_kova.dll", other = dir + "/SetUserPIN.dll";
  fs::copy_file(kova_test::stage_dir() + "/mtoken_gm3000_kova.dll", lib);
  fs::copy_file(kova_test::stage_dir() + "/SetUserPIN.dll", other);
  softtoken({"register-csp", kLongmaiCsp, lib});
  // Each change comes after the registry, the device folder and the token
  // folder have been at rest long enough for the service to keep what it read
  // of them, and after a request that read them.
  auto rest = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return listed(port());
  };
  EXPECT_EQ(rest(), 2u);
  // The provider names another library (one without the SKF calls): no keys.
  softtoken({"register-csp", kLongmaiCsp, other});
  EXPECT_EQ(listed(port()), 0u);
  EXPECT_EQ(rest(), 0u);
  softtoken({"register-csp", kLongmaiCsp, lib});
  EXPECT_EQ(listed(port()), 2u);
  EXPECT_EQ(rest(), 2u);
  softtoken({"unplug", "K1"});
  EXPECT_EQ(listed(port()), 0u);
  EXPECT_EQ(rest(), 0u);
  softtoken({"plug", "K1"});
  EXPECT_EQ(listed(port()), 2u);
  EXPECT_EQ(rest(), 2u);
  // The token deleted by the tool while plugged: its certificate signs no more.
  const std::string id = first_serial(port());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(rest(), 2u);
  softtoken({"delete", "K1"});
  const Json::Value r = call(port(), R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"x"})");
  EXPECT_EQ(r["resultCode"].asString(), "1");
  EXPECT_EQ(r["resultMsg"].asString(), "no find cert");
  EXPECT_EQ(listed(port()), 0u);
}

// A request for one certificate keeps the key list read before while its
// devices, libraries and the certificate itself stay; each change between two
// requests is seen by the second.
TEST_F(KeyOperations, SignDataSeesAKeyPulledReplugged_ItsPinChangedAndItsCertificateReplaced) {
  const std::string id = first_serial(port());
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(signed_by(sign(port(), id, {L"111111"}), id));
  EXPECT_TRUE(signed_by(sign(port(), id, {L"111111"}), id));
  softtoken({"unplug", "K1"});
  EXPECT_EQ(sign(port(), id)["resultMsg"].asString(), "no find cert");
  softtoken({"plug", "K1"});
  EXPECT_TRUE(signed_by(sign(port(), id, {L"111111"}), id));
  // Pulled and plugged again between two requests.
  softtoken({"unplug", "K1"});
  softtoken({"plug", "K1"});
  EXPECT_TRUE(signed_by(sign(port(), id, {L"111111"}), id));
  softtoken({"set-pin", "K1", "user", "222222"});
  {
    PinUser user({L"111111", L"222222"}, false);
    EXPECT_TRUE(signed_by(call(port(), R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"kova"})"), id));
    user.join();
    EXPECT_EQ(user.boxes.size(), 1u);
  }
  // A new certificate for the container: the old one signs no more, the new one does.
  softtoken({"issue", "K1", "SM2_C", "--subject", "CN=Li Renewed,O=Org,C=CN"});
  EXPECT_EQ(sign(port(), id)["resultMsg"].asString(), "no find cert");
  const std::string renewed = first_serial(port());
  ASSERT_FALSE(renewed.empty());
  ASSERT_NE(renewed, id);
  EXPECT_TRUE(signed_by(sign(port(), renewed, {L"222222"}), renewed));
  // The token made anew under the same serial while pulled, with another key.
  softtoken({"unplug", "K1"});
  softtoken({"delete", "K1"});
  softtoken({"create", "K1", "--user-pin", "111111", "--retries", "6"});
  softtoken({"container", "K1", "SM2_C", "--type", "sm2"});
  softtoken({"issue", "K1", "SM2_C", "--subject", "CN=Li,O=Org,C=CN"});
  softtoken({"plug", "K1"});
  EXPECT_EQ(sign(port(), renewed)["resultMsg"].asString(), "no find cert");
  const std::string made = first_serial(port());
  EXPECT_TRUE(signed_by(sign(port(), made, {L"111111"}), made));
}

// The entry kept from one request to the next is the key's as a refresh
// would open it: logged out, whatever PIN the request before verified.
TEST_F(KeyOperations, AKeptEntryStartsEachRequestLoggedOut) {
  const std::string id = first_serial(port());
  ASSERT_FALSE(id.empty());
  kova::RecursiveMutexLock g(keys_.Lock());
  CertEntry* e = keys_.FindCertBySerial(id, 0);
  ASSERT_NE(e, nullptr);
  ULONG retries = 0;
  ASSERT_EQ(e->binding->VerifyPin(e->hApp, "111111", &retries), 0u);
  const std::vector<BYTE> digest(32, 7);
  std::vector<BYTE> signature;
  ASSERT_EQ(e->binding->EccSign(e->hCon, digest, &signature), 0u);
  // A container added since is not read for the entry kept; a refresh lists it.
  const size_t certs = keys_.Certs().size();
  softtoken({"container", "K1", "SM2_D", "--type", "sm2"});
  softtoken({"issue", "K1", "SM2_D", "--subject", "CN=Zhao,O=Org,C=CN"});
  CertEntry* again = keys_.FindCertBySerial(id, 0);
  ASSERT_EQ(again, e);
  EXPECT_EQ(keys_.Certs().size(), certs);
  EXPECT_EQ(again->binding->EccSign(again->hCon, digest, &signature), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  keys_.Refresh();
  EXPECT_EQ(keys_.Certs().size(), certs + 2);
}
