// The envelope type on the user's desktop: CipherDesk's " installCipherDesk"
// as the main program runs it, on a root that is the user's own, gives the
// desktop the type, its application and the verbs of the file managers;
// " uninstallCipherDesk" takes them back. The desktop's own tools judge the
// result (xdg-mime, desktop-file-validate, ImageMagick's identify), and the
// entries' commands are run as a file manager runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/extras.h"

namespace {

using namespace cipherdesk_test;

const char kType[] = "application/x-kova-envelope";

std::string program() { return kova_test::stage_dir() + "/CipherDesk.exe"; }

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string output_of(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int r = kova_test::run(argv, &out);
  if (rc) *rc = r;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The Exec value of a group, as the entry's string rules and then the Exec
// quoting rules read it; %f and %F become the file.
std::vector<std::string> exec_of(const std::string& entry_path, const std::string& group, const std::string& file) {
  const std::string text = kova_test::read_file(entry_path);
  size_t at = text.find("[" + group + "]");
  if (at == std::string::npos) return {};
  at = text.find("\nExec=", at);
  if (at == std::string::npos) return {};
  at += 6;
  const std::string raw = text.substr(at, text.find('\n', at) - at);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char c = raw[++i];
      value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      value += raw[i];
    }
  }
  std::vector<std::string> argv;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < value.size() && std::string("\"`$\\").find(value[i + 1]) != std::string::npos) {
        cur += value[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == ' ') {
      if (in_arg) argv.push_back(cur);
      cur.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else if (c == '%' && i + 1 < value.size()) {
      const char f = value[++i];
      cur += f == '%' ? "%" : (f == 'f' || f == 'F') ? file : "";
      in_arg = true;
    } else {
      cur += c;
      in_arg = true;
    }
  }
  if (in_arg) argv.push_back(cur);
  return argv;
}

std::set<std::string> files_under(const std::string& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.insert(e.path().string());
  return out;
}

class EnvelopeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_machine();
    home_ = kova_test::root() + "/home";
    data_ = home_ + "/.local/share";
    config_ = home_ + "/.config";
    fs::create_directories(data_);
    fs::create_directories(config_);
    for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{{"HOME", home_},
                                                                               {"XDG_DATA_HOME", data_},
                                                                               {"XDG_CONFIG_HOME", config_},
                                                                               {"KOVA_DESKTOP", "1"},
                                                                               {"XDG_DATA_DIRS", "/usr/share"},
                                                                               {"XDG_CURRENT_DESKTOP", "X-Generic"}}) {
      const char* old = std::getenv(k);
      saved_.emplace_back(k, old ? std::string(old) : std::string("\x01"));
      setenv(k, v.c_str(), 1);
    }
    unsetenv("KOVA_LAUNCHER");
    unsetenv("KOVA_UI_SCRIPT");
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v == "\x01")
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
  }
  void cipherdesk(const std::vector<std::string>& args, const std::string& script = "") {
    if (!script.empty())
      setenv("KOVA_UI_SCRIPT", file("ui.txt", script).c_str(), 1);
    else
      unsetenv("KOVA_UI_SCRIPT");
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(kova_test::run(argv, &out), 0) << out;
  }
  // Runs a command of the desktop in `folder`, as a file manager starts it there.
  void run_in(const std::string& folder, std::vector<std::string> argv, const std::string& script) {
    ASSERT_FALSE(argv.empty());
    setenv("KOVA_UI_SCRIPT", file("ui.txt", script).c_str(), 1);
    argv.insert(argv.begin(), {"/usr/bin/env", "-C", folder});
    std::string out;
    ASSERT_EQ(kova_test::run(argv, &out), 0) << out;
  }
  std::string entry() const { return data_ + "/applications/kova-cipherdesk-envelope.desktop"; }
  std::string home_, data_, config_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

const char kEncrypt[] = "dialog 选择证书 => click 203:0; click 1\nany 文件加密成功 => click okbtn\n";
// Decrypts into `dest` (a Linux path) through the save dialog.
std::string decrypt_to(const std::string& dest) {
  return "always dialog 另存为 => type 1152 " + host::utf8(host::windows_path(dest)) +
         "; click 1\n"
         "dialog 选择证书 => click 203:0; click 1\n"
         "always dialog 请输入用户PIN码 => type 1001 111111; click 1\n"
         "any 文件解密并保存成功 => click okbtn\n";
}

TEST_F(EnvelopeDesktop, ARootNotTheUsersOwnLeavesTheDesktopAlone) {
  setenv("KOVA_DESKTOP", "0", 1);
  cipherdesk({"installCipherDesk"});
  EXPECT_EQ(files_under(home_), std::set<std::string>{});
}

TEST_F(EnvelopeDesktop, InstallGivesTheTypeItsApplicationAndTheVerbsAndUninstallTakesThemBack) {
  cipherdesk({"installCipherDesk"});
  const std::string xml = data_ + "/mime/packages/kova-envelope.xml";
  const std::string png = data_ + "/icons/hicolor/16x16/mimetypes/application-x-kova-envelope.png";
  ASSERT_TRUE(fs::exists(xml));
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_NE(kova_test::read_file(xml).find("<glob pattern=\"*.kova\"/>"), std::string::npos);
  EXPECT_NE(kova_test::read_file(config_ + "/mimeapps.list")
                .find("[Default Applications]\n" + std::string(kType) + "=kova-cipherdesk-envelope.desktop;"),
            std::string::npos);
  // A second install (the main program runs it every pass) changes nothing.
  const std::string before = kova_test::read_file(entry());
  cipherdesk({"installCipherDesk"});
  EXPECT_EQ(kova_test::read_file(entry()), before);

  // The icon is the envelope icon's bitmap as a PNG.
  if (have("identify")) {
    EXPECT_EQ(output_of({"/usr/bin/identify", "-format", "%m %wx%h", png}), "PNG 16x16");
  } else {
    EXPECT_EQ(kova_test::read_file(png).substr(1, 3), "PNG");
  }

  // Every file of the file managers and the desktop passes the desktop's checks.
  const std::vector<std::string> nemo = {data_ + "/nemo/actions/kova-cipherdesk-all-encryptFile.nemo_action",
                                         data_ + "/nemo/actions/kova-cipherdesk-envelope-decryptFile.nemo_action"};
  const std::string script_enc = data_ + "/nautilus/scripts/CA文件加密",
                    script_dec = data_ + "/nautilus/scripts/CA文件解密";
  const std::vector<std::string> kio = {data_ + "/kio/servicemenus/kova-cipherdesk-all.desktop",
                                        data_ + "/kio/servicemenus/kova-cipherdesk-envelope.desktop"};
  for (const auto& f : {nemo[0], nemo[1], script_enc, script_dec, kio[0], kio[1]}) EXPECT_TRUE(fs::exists(f)) << f;
  for (const auto& f : {script_enc, script_dec, kio[0]})
    EXPECT_NE(fs::status(f).permissions() & fs::perms::owner_exec, fs::perms::none) << f;
  if (have("desktop-file-validate")) {
    int rc = 0;
    const std::string out = output_of({"/usr/bin/desktop-file-validate", entry()}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "");
  } else {
    std::printf("desktop-file-validate is not installed (scripts/packages.d/desktop-files.txt): not checked\n");
  }
  if (have("xdg-mime") && have("update-mime-database")) {
    const std::string envelope = file("a.kova", "KOVA");
    // As on a GNOME desktop, where xdg-mime asks gio, which reads the user's MIME database.
    setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    EXPECT_EQ(output_of({"/usr/bin/xdg-mime", "query", "filetype", envelope}), kType);
    EXPECT_EQ(output_of({"/usr/bin/xdg-mime", "query", "default", kType}), "kova-cipherdesk-envelope.desktop");
  } else {
    std::printf("xdg-utils or shared-mime-info is not installed (scripts/packages.d/desktop-files.txt): not checked\n");
  }

  // The verbs as the file managers run them, on a file outside the machine,
  // named by its Linux path, from a folder inside it (a launcher's current folder).
  make_key("R1", "rsa", "Zhang San");
  const std::string outside = home_ + "/Documents";
  fs::create_directories(outside);
  kova_test::write_file(outside + "/季度 report.txt", "the numbers");
  const std::string inside = kova_test::root() + "/drive_c";
  const std::string doc = outside + "/季度 report.txt", envelope = outside + "/季度 report_enc.kova";
  run_in(inside, exec_of(nemo[0], "Nemo Action", doc), kEncrypt);
  ASSERT_TRUE(fs::exists(envelope));
  fs::remove(doc);
  run_in(inside, exec_of(entry(), "Desktop Action decryptFile", envelope), decrypt_to(doc));
  EXPECT_TRUE(fs::exists(doc)) << "decrypted beside the envelope";
  EXPECT_EQ(kova_test::read_file(doc), "the numbers");
  // The desktop entry's encrypt action and the Nautilus script (started in the file's folder with its name).
  fs::remove(envelope);
  run_in(outside, {script_enc, "季度 report.txt"}, kEncrypt);
  EXPECT_TRUE(fs::exists(envelope));
  fs::remove(envelope);
  run_in(inside, exec_of(kio[0], "Desktop Action encryptFile", doc), kEncrypt);
  EXPECT_TRUE(fs::exists(envelope));
  // The application's Exec opens with the open command.
  const std::vector<std::string> open = exec_of(entry(), "Desktop Entry", envelope);
  ASSERT_GE(open.size(), 2u);
  EXPECT_EQ(open[open.size() - 2], "openDecFile");
  EXPECT_EQ(open.back(), envelope);

  cipherdesk({"uninstallCipherDesk"});
  std::set<std::string> left;
  for (const auto& f : files_under(home_))
    if (f.rfind(data_ + "/mime/", 0) != 0 || f.rfind(data_ + "/mime/packages/", 0) == 0) left.insert(f);
  // The databases the desktop's tools rebuilt (now without the type) are theirs.
  left.erase(data_ + "/applications/mimeinfo.cache");
  left.erase(config_ + "/mimeapps.list");
  left.erase(doc);
  left.erase(envelope);
  EXPECT_EQ(left, std::set<std::string>{});
  EXPECT_EQ(kova_test::read_file(config_ + "/mimeapps.list").find(kType), std::string::npos);
  if (have("xdg-mime") && have("update-mime-database")) {
    EXPECT_NE(output_of({"/usr/bin/xdg-mime", "query", "filetype", envelope}), kType);
  }
}

}  // namespace
