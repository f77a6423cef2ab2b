// The demo machine of `make run` as a newcomer meets it: scripts/demo.sh on a
// machine root of its own, its programs answered at a pseudo-terminal with
// KOVA_UI=terminal: the dialogs that clicks open, two programs at one
// prompt, the tray menu's exit, Ctrl-C and SIGTERM, the one-click check and
// CipherDesk on the fresh machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "host/extras.h"
#include "kova_test/support.h"
#include "kova_test/terminal.h"

namespace fs = std::filesystem;

namespace {

const char kPrompt[] = "] action (";

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    root_ = kova_test::root() + "/demo";
    Run();
  }
  // The demo at a terminal of its own (again, when it ran before).
  void Run(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"KOVA_DEMO_ROOT=" + root_};
    all.insert(all.end(), env.begin(), env.end());
    term_ = std::make_unique<kova_test::Terminal>(
        std::vector<std::string>{"/bin/bash", kova_test::source_dir() + "/scripts/demo.sh", kova_test::build_dir()},
        all);
    ASSERT_TRUE(term_->started());
  }
  void TearDown() override {
    term_.reset();
    // What the demo left running on its root (its own end does this too).
    for (int pid : MachinePids()) kill(pid, SIGKILL);
  }
  // Processes of any program of the machine's C: drive.
  std::vector<int> MachinePids() const {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string pid = e.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
      if (!ec && exe.rfind(root_ + "/drive_c/", 0) == 0) out.push_back(std::stoi(pid));
    }
    return out;
  }
  std::string Folder() const { return root_ + "/drive_c/Program Files/Kova Suite"; }
  // Processes of the installed program folder, by file name.
  std::vector<int> SuitePids(const std::string& name = "") const {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string pid = e.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
      if (ec || exe.rfind(Folder() + "/", 0) != 0) continue;
      if (!name.empty() && fs::path(exe).filename() != name) continue;
      out.push_back(std::stoi(pid));
    }
    return out;
  }
  // Waits for the main window and the last lines of the demo; declines the
  // automatic check's offer to extend the key's certificates.
  void UntilReady() {
    ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\"", 120)) << T().seen();
    ASSERT_TRUE(T().wait_for("天就过期了", 120)) << T().seen();
    ASSERT_TRUE(T().wait_for(kPrompt, 120)) << T().seen();
    // The demo's banner comes before the programs' first prompt.
    const std::string first = T().seen();
    ASSERT_NE(first.find("Stop with Ctrl-C"), std::string::npos) << first;
    EXPECT_LT(first.find("Stop with Ctrl-C"), first.find(kPrompt)) << first;
    T().type("click btnCancle\n");
    // The demo's own lines come on lines of their own, never after a prompt.
    EXPECT_EQ(T().seen().find("): Kestrovane"), std::string::npos) << T().seen();
    EXPECT_EQ(T().seen().find("): ====="), std::string::npos) << T().seen();
  }
  // The number of the open window whose list line contains `text`.
  int Number(const std::string& text) {
    T().type("list\n");
    EXPECT_TRUE(T().wait_for("-- open windows --")) << T().seen();
    const std::string listed = T().since(500);
    // Lines "> 3 Program kind ..." or "  3 ...", up to the first line that is not one.
    size_t at = 0;
    while ((at = listed.find('\n', at)) != std::string::npos) {
      ++at;
      const std::string line = listed.substr(at, listed.find('\n', at) - at);
      if (line.size() < 3 || (line[0] != ' ' && line[0] != '>') || line[1] != ' ' || !isdigit(line[2])) break;
      if (line.find(text) != std::string::npos) return std::stoi(line.substr(2));
    }
    return 0;
  }
  kova_test::Terminal& T() { return *term_; }

  std::string root_;
  std::unique_ptr<kova_test::Terminal> term_;
};

// The demo key's containers, read from the key's own file.
std::vector<Json::Value> KeyContainers(const std::string& root) {
  std::vector<Json::Value> out;
  Json::Value token;
  std::istringstream text(kova_test::read_file(root + "/tokens/DEMO0001.json"));
  if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &token, nullptr)) return out;
  for (const auto& app : token["apps"])
    for (const auto& c : app["containers"]) out.push_back(c);
  return out;
}

// The certificates on the demo key, signing and encryption.
int KeyCertificates(const std::string& root) {
  int n = 0;
  for (const Json::Value& c : KeyContainers(root))
    n += !c["sign_cert"].asString().empty() + !c["enc_cert"].asString().empty();
  return n;
}

// A container's signing certificate (the key's file holds DER in hex).
std::unique_ptr<X509, decltype(&X509_free)> SigningCert(const Json::Value& container) {
  const std::string hex = container["sign_cert"].asString();
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    der.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return {d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free};
}

// The notAfter of each container's signing certificate, in seconds, by
// container name.
std::map<std::string, long long> KeySigningEnds(const std::string& root) {
  std::map<std::string, long long> out;
  for (const Json::Value& c : KeyContainers(root)) {
    auto x = SigningCert(c);
    if (!x) continue;
    std::tm t{};
    ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &t);
    out[c["name"].asString()] = static_cast<long long>(timegm(&t));
  }
  return out;
}

// The taxpayer's registration number (2.5.4.1111) in a container's signing
// certificate; empty without one.
std::string RegistrationNumber(const Json::Value& container) {
  auto x = SigningCert(container);
  if (!x) return "";
  ASN1_OBJECT* oid = OBJ_txt2obj("2.5.4.1111", 1);
  X509_NAME* name = X509_get_subject_name(x.get());
  const int at = X509_NAME_get_index_by_OBJ(name, oid, -1);
  ASN1_OBJECT_free(oid);
  if (at < 0) return "";
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// The extension that the automatic check offers at the start and the update
// of the main window's button, answered at the terminal with the key's PIN,
// run to their success texts, on every demo key as it is made. Between the
// two the key is pulled out and plugged in again at the prompt ("replug"),
// as a second renewal asks. Both work on the SM2 container, whose
// encryption key the authority keeps (the signing-only RSA container's
// extension would end "证书签发失败"): the extension's signing certificate
// reaches a year further than the key's first one and the key keeps its
// three certificates (with a fourth the update would refuse to choose); the
// update gives the container a new pair whose subject carries the taxpayer's
// registration number that the tax data service holds now.
TEST_F(Demo, TheExtensionAndTheUpdateRunToTheirSuccessAtTheTerminal) {
  ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\"", 120)) << T().seen();
  ASSERT_TRUE(T().wait_for("天就过期了", 120)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt, 120)) << T().seen();
  const std::map<std::string, long long> before = KeySigningEnds(root_);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(KeyCertificates(root_), 3);
  // The PIN dialogs of a renewal: the key control's login, then the key
  // provider's for the old certificate's signature. No box tells of a failed
  // login before the first.
  auto answer_pins = [&](const char* success) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(T().wait_for("请输入用户PIN码", 120)) << T().seen();
      ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
      T().type("type 1001 12345678\n");
      ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
      T().type("click 1\n");
    }
    ASSERT_TRUE(T().wait_for(success, 120)) << T().seen();
    ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  };
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for("重要提示")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  answer_pins("延期成功，请重新插入key！");
  EXPECT_EQ(T().seen().find("证书登录失败"), std::string::npos) << T().seen();
  EXPECT_EQ(T().seen().find("pkiAtvNew"), std::string::npos) << T().seen();
  std::map<std::string, long long> extended = KeySigningEnds(root_);
  ASSERT_EQ(extended.size(), before.size());
  EXPECT_GT(extended["SM2_SIGN"], before.at("SM2_SIGN") + 300LL * 86400) << "extended by about a year";
  EXPECT_EQ(extended["RSA_SIGN"], before.at("RSA_SIGN"));
  EXPECT_EQ(KeyCertificates(root_), 3);
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();

  T().type("replug\n");
  ASSERT_TRUE(T().wait_for("(the key was pulled out and plugged in again)")) << T().seen();
  // The key's arrival brings the driver check's window and the one-click
  // check; a click before they are done lands in their window, or finds the
  // certificate page not read again yet.
  ASSERT_TRUE(T().wait_for("检测完成!", 120)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click btnCertUpdate\n");
  ASSERT_TRUE(T().wait_for("进行更新", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  const std::vector<Json::Value> extended_key = KeyContainers(root_);
  answer_pins("证书更新成功，请重新插入key！");
  // An update is a new pair from the authority for the chosen container: a
  // signing certificate of its own (the same last day as the extension's, so
  // the certificates are compared, not their days) and an encryption one, also
  // where the container held none; the other containers keep theirs.
  const std::vector<Json::Value> updated = KeyContainers(root_);
  ASSERT_EQ(updated.size(), extended_key.size());
  std::vector<std::string> changed;
  for (size_t i = 0; i < updated.size(); ++i) {
    const std::string name = updated[i]["name"].asString();
    if (updated[i]["sign_cert"] == extended_key[i]["sign_cert"]) {
      EXPECT_EQ(updated[i]["enc_cert"], extended_key[i]["enc_cert"]) << name;
      continue;
    }
    changed.push_back(name);
    EXPECT_FALSE(updated[i]["enc_cert"].asString().empty()) << name;
    EXPECT_NE(updated[i]["enc_cert"], extended_key[i]["enc_cert"]) << name;
    EXPECT_EQ(RegistrationNumber(extended_key[i]), "10011100000000000000") << name;
    EXPECT_EQ(RegistrationNumber(updated[i]), "10011100000000000001") << name;
  }
  EXPECT_EQ(changed, std::vector<std::string>{"SM2_SIGN"});
  EXPECT_EQ(KeyCertificates(root_), 3);
}

// The three clicks that open a dialog from a click's handler: the detail of a
// certificate, the change of the PIN and the settings' confirmation. Each
// dialog reaches the terminal and is answered; the settings are saved.
TEST_F(Demo, DialogsThatAClickOpensAreShownAndAnswered) {
  UntilReady();
  // The demo key's three certificates, each with its kind.
  T().type("click btnCertPage\n");
  ASSERT_TRUE(T().wait_for("Button btnCert@2 \"详情\"")) << T().seen();
  T().type("click btnCert@0\n");
  ASSERT_TRUE(T().wait_for("证书序列号：")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\" [visible")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();

  T().type("click btnReturn\n");
  ASSERT_TRUE(T().wait_for("Button btnChangePwd")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click btnChangePwd\n");
  ASSERT_TRUE(T().wait_for("原始密码：")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("close\n");
  ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\" [visible")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();

  T().type("click menubtn\n");
  ASSERT_TRUE(T().wait_for("MainMenu_Setting \"系统设置\"")) << T().seen();
  T().type("click 系统设置\n");
  ASSERT_TRUE(T().wait_for("CheckBox chk_autoStart")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click chk_autoStart\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for("系统设置成功，您将在下次启动柯斯翎生效！")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\" [visible")) << T().seen();
}

// The demo machine stays from one run to the next with what the programs
// wrote; KOVA_DEMO_FRESH=1 starts on a new one.
TEST_F(Demo, TheMachineStaysBetweenRunsAndAFreshOneStartsAnew) {
  UntilReady();
  EXPECT_NE(T().seen().find("(made now;"), std::string::npos) << T().seen();
  ASSERT_TRUE(fs::exists(Folder() + "/user.dat"));
  const std::string written = Folder() + "/logs/written-by-a-program.txt";
  kova_test::write_file(written, "kept");
  T().type("quit\n");
  ASSERT_TRUE(T().wait_for("Kestrovane ended (exit code 0)", 60)) << T().seen();
  EXPECT_EQ(T().exit_status(), 0) << T().seen();

  Run();
  UntilReady();
  EXPECT_NE(T().seen().find("(kept from the last run;"), std::string::npos) << T().seen();
  EXPECT_TRUE(fs::exists(written));
  EXPECT_TRUE(fs::exists(Folder() + "/user.dat"));
  T().type("quit\n");
  ASSERT_TRUE(T().wait_for("Kestrovane ended (exit code 0)", 60)) << T().seen();
  EXPECT_EQ(T().exit_status(), 0) << T().seen();

  Run({"KOVA_DEMO_FRESH=1"});
  UntilReady();
  EXPECT_NE(T().seen().find("(made now;"), std::string::npos) << T().seen();
  EXPECT_FALSE(fs::exists(written));
}

// The driver page lists the plugged key's driver with its version; a one-key
// install that cannot happen says why; ✉ without the service's address says
// so and opens nothing; Ctrl-C ends every program of the machine at once,
// without printing a window again.
TEST_F(Demo, TheDriverPageTheMessageButtonAndCtrlC) {
  UntilReady();
  T().type("click btnDriverManager\n");
  ASSERT_TRUE(T().wait_for("row 0 \"GM3000KOVA_Setup.exe | 1.0.0.1 | mToken_Monitor.exe", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click oneKeyBtn\n");
  ASSERT_TRUE(T().wait_for("CDriverOneKey", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click btnInstall@0\n");  // 海泰: the program folder has no package of it
  ASSERT_TRUE(T().wait_for("驱动安装失败！ 原因：驱动安装文件不存在", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click closebtn\n");
  ASSERT_TRUE(T().wait_for("dialog MainWnd \"柯斯翎\" [visible", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();

  T().type("click messagebtn\n");
  ASSERT_TRUE(T().wait_for("消息服务未配置，无法打开消息页面！", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click okbtn\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  EXPECT_EQ(kova_test::read_file(root_ + "/run/opened.log").find("clientId"), std::string::npos);
  EXPECT_EQ(T().seen().find("已打开"), std::string::npos) << T().seen();

  const auto interrupted = std::chrono::steady_clock::now();
  T().type("\x03");
  ASSERT_TRUE(T().wait_for("Kestrovane ended (exit code", 60)) << T().seen();
  EXPECT_EQ(T().exit_status(), 0) << T().seen();
  EXPECT_TRUE(kova_test::wait_until([&] { return MachinePids().empty(); }, 10000)) << T().seen();
  // Well under the seconds it took when the end printed the windows again.
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(20));
  const std::string end = T().seen().substr(T().seen().rfind("^C"));
  EXPECT_EQ(end.find("== "), std::string::npos) << end;
}

// The settings' update check starts KestrovaneUpdate, a program of its own:
// its window comes to the same prompt as the settings dialog, and the person
// answers them in the order they choose; the demo's server says there is no
// newer version.
TEST_F(Demo, TheUpdateCheckOfAnotherProgramAndTheSettingsAnswerAtOnePrompt) {
  UntilReady();
  T().type("click menubtn\n");
  ASSERT_TRUE(T().wait_for("MainMenu_Setting")) << T().seen();
  T().type("click 系统设置\n");
  ASSERT_TRUE(T().wait_for("CheckBox chk_autoStart")) << T().seen();
  T().type("click setting_OptUpdate\n");
  ASSERT_TRUE(T().wait_for("Button btnManualUpdate \"立即升级\"")) << T().seen();
  T().type("click btnManualUpdate\n");
  ASSERT_TRUE(T().wait_for("KestrovaneUpdate.exe", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for("已经是最新版本！", 60)) << T().seen();
  ASSERT_TRUE(T().wait_for("Button checkbtn \"关闭\"", 60)) << T().seen();
  const int settings = Number("SettingDialog");
  const int update = Number("KestrovaneUpdate.exe");
  ASSERT_GT(settings, 0) << T().seen();
  ASSERT_GT(update, 0) << T().seen();
  // The settings first, though the updater's window is the newer one.
  T().type(std::to_string(settings) + " close\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  EXPECT_EQ(Number("SettingDialog"), 0) << T().seen();
  // Its close box only hides it (it stays in the tray); "关闭" ends it once the check is over.
  T().type(std::to_string(update) + " click checkbtn\n");
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  EXPECT_TRUE(kova_test::wait_until([&] { return SuitePids("KestrovaneUpdate.exe").empty(); }, 30000)) << T().seen();
}

// "tray" lists the tray icons; "退出" in Kestrovane's menu ends it and the
// Solvara it started, and the demo ends.
TEST_F(Demo, TheTrayMenusExitEndsKestrovaneAndItsSolvara) {
  UntilReady();
  ASSERT_FALSE(SuitePids("Solvara.exe").empty());
  T().type("tray\n");
  ASSERT_TRUE(T().wait_for("-- tray icons --")) << T().seen();
  ASSERT_TRUE(T().wait_for("1 Kestrovane.exe")) << T().seen();
  T().type("tray 1\n");
  ASSERT_TRUE(T().wait_for("Menu_Main_Exit \"退出\"")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type("click 退出\n");
  ASSERT_TRUE(T().wait_for("Kestrovane ended (exit code", 60)) << T().seen();
  EXPECT_TRUE(kova_test::wait_until([&] { return SuitePids("Solvara.exe").empty(); }, 30000));
  EXPECT_EQ(T().exit_status(), 0) << T().seen();
  const std::string log = kova_test::read_file(root_ + "/logs/kova.log");
  EXPECT_NE(log.find("[Kestrovne STOP]"), std::string::npos);
}

// SIGTERM of Kestrovane ends it as the tray menu's exit does: its workers
// joined, its Solvara ended, the program's last log line written.
TEST_F(Demo, SigtermEndsKestrovaneAsItsTrayExitDoes) {
  UntilReady();
  auto main = SuitePids("Kestrovane.exe");
  ASSERT_EQ(main.size(), 1u);
  ASSERT_FALSE(SuitePids("Solvara.exe").empty());
  kill(main[0], SIGTERM);
  ASSERT_TRUE(T().wait_for("Kestrovane ended (exit code", 60)) << T().seen();
  EXPECT_TRUE(kova_test::wait_until([&] { return SuitePids("Solvara.exe").empty(); }, 30000));
  const std::string log = kova_test::read_file(root_ + "/logs/kova.log");
  EXPECT_NE(log.find("the console asks the program to end"), std::string::npos) << log;
  EXPECT_NE(log.find("[Kestrovne STOP]"), std::string::npos) << log;
}

// On the fresh demo machine the one-click check repairs what it finds and
// fails at nothing, and CipherDesk encrypts a file to the key's certificate
// and opens it again.
TEST_F(Demo, TheOneClickCheckFailsAtNothingAndCipherDeskMakesARoundTrip) {
  UntilReady();
  T().type("click btnAllCheck\n");
  ASSERT_TRUE(T().wait_for("个异常项", 240)) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  // The main window whole (the screens before printed only what changed): no
  // row failed its repair; what stays abnormal unrepaired is only the
  // internet, which a machine without it really lacks.
  const int main_window = Number("MainWnd");
  ASSERT_GT(main_window, 0) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  T().type(std::to_string(main_window) + "\n");
  ASSERT_TRUE(T().wait_for("== " + std::to_string(main_window) + " Kestrovane.exe dialog MainWnd")) << T().seen();
  ASSERT_TRUE(T().wait_for(kPrompt)) << T().seen();
  const std::string seen = T().seen();
  const std::string last = seen.substr(seen.rfind("Label checkMsg"));
  EXPECT_EQ(last.find("\"修复失败\""), std::string::npos) << last;
  EXPECT_EQ(seen.find("修复失败，请重新安装"), std::string::npos) << seen;
  size_t unreachable = 0;
  for (size_t at = 0; (at = last.find("\"连接异常", at)) != std::string::npos; ++at) ++unreachable;
  const size_t of = last.find("其中 ");
  const size_t failed = of == std::string::npos ? 0 : std::stoul(last.substr(of + std::string("其中 ").size()));
  EXPECT_EQ(failed, unreachable) << last;

  // Started by hand without a command, CipherDesk says how it is used.
  std::string usage;
  ASSERT_EQ(kova_test::run({"/usr/bin/env", "KOVA_ROOT=" + root_, Folder() + "/CipherDesk.exe"}, &usage), 0);
  EXPECT_NE(usage.find("CipherDesk.exe encryptFile FILE"), std::string::npos) << usage;
  EXPECT_NE(usage.find("CipherDesk.exe openDecFile FILE.kova"), std::string::npos) << usage;

  // CipherDesk as the context menu starts it, answered by rules of a script.
  const std::string plain = root_ + "/drive_c/note.txt";
  kova_test::write_file(plain, "a note for the demo user");
  const std::string rules = root_ + "/cipherdesk-user.txt";
  kova_test::write_file(rules,
                        "always dialog 选择证书 => click 203:0; click 1\n"
                        "always dialog 请输入用户PIN码 => type 1001 12345678; click 1\n"
                        "always any CMainCryptWin => click okbtn\n");
  const std::string exe = Folder() + "/CipherDesk.exe";
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/env", "-u", "KOVA_OPENER", "-u", "KOVA_UI", "KOVA_ROOT=" + root_,
                            "KOVA_UI_SCRIPT=" + rules, exe, "encryptFile", host::utf8(host::windows_path(plain))},
                           &out),
            0)
      << out;
  const std::string envelope = root_ + "/drive_c/note_enc.kova";
  ASSERT_TRUE(fs::exists(envelope)) << out;
  EXPECT_EQ(kova_test::read_file(envelope).substr(0, 4), "1GT1");
  ASSERT_EQ(kova_test::run({"/usr/bin/env", "-u", "KOVA_OPENER", "-u", "KOVA_UI", "KOVA_ROOT=" + root_,
                            "KOVA_UI_SCRIPT=" + rules, exe, "openDecFile", host::utf8(host::windows_path(envelope))},
                           &out),
            0)
      << out;
  // The opened file went to the desktop's opener.
  const std::string opened = kova_test::read_file(root_ + "/run/opened.log");
  EXPECT_NE(opened.find(".txt"), std::string::npos) << opened << out;
}

}  // namespace
