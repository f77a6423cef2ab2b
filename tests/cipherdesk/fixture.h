// A machine for the file encryption tool: the vendors' providers and the
// Microsoft software provider registered as the machine has them, the NetONEX
// controls registered with regsvr32, software keys whose certificates the
// key middleware puts into "MY", and a scripted user.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <host/extras.h>

#include "host/ui.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "kova_test/user.h"

namespace cipherdesk_test {

namespace fs = std::filesystem;

using kova_test::openssl;
using kova_test::tool;

inline void softtoken(const std::vector<std::string>& args) {
  std::string out;
  ASSERT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;
}

// A plugged key `serial` with one container of `type` ("rsa" or "sm2"),
// certificates naming `cn`, issued by the test CA.
inline void make_key(const std::string& serial, const std::string& type, const std::string& cn,
                     const std::string& pin = "111111", const std::vector<std::string>& ids = {}) {
  std::vector<std::string> create = {"create", serial, "--user-pin", pin, "--retries", "6"};
  create.insert(create.end(), ids.begin(), ids.end());
  softtoken(create);
  softtoken({"container", serial, "C_" + type, "--type", type});
  softtoken({"issue", serial, "C_" + type, "--subject", "CN=" + cn + ",O=Org,C=CN"});
  softtoken({"plug", serial});
}

inline void prepare_machine() {
  kova_test::init_machine();
  softtoken({"register-all", kova_test::stage_dir()});
  // Every Windows has its software providers.
  softtoken({"register-csp", "Microsoft Enhanced Cryptographic Provider v1.0", "C:\\Windows\\System32\\rsaenh.dll",
             "--value", "Image Path"});
  std::string out;
  ASSERT_EQ(kova_test::run({tool("regsvr32.exe"), "/s", tool("NetONEX.dll")}, &out), 0) << out;
}

inline std::string file(const std::string& name, const std::string& bytes) { return kova_test::root_file(name, bytes); }

// The scripted user of this process; rules in the host::ui script syntax.
class User : public kova_test::ScriptedUser {
 public:
  void choose(int row) { rule(L"dialog 选择证书 => click 203:" + std::to_wstring(row) + L"; click 1"); }
  void save_as(const std::string& path) { rule(L"dialog 另存为 => type 1152 " + host::from_utf8(path) + L"; click 1"); }
  void confirm() { rule(L"always any CMainCryptWin => click okbtn"); }
  // Whether a surface shown so far has a text that contains `pattern`.
  static bool shown(const std::wstring& pattern) { return !ScriptedUser::shown(pattern).empty(); }
};

}  // namespace cipherdesk_test
