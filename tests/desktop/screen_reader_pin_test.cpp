// A person who works through a screen reader answers Solvara's PIN dialog
// with nothing but AT-SPI (pyatspi): the PIN goes into the password edit
// through EditableText, which never gives it back, 确定 is pressed by its
// action, the wrong PIN's box reads as an alert whose text is a label, and
// the right PIN then signs in the same dialog.
#include <json/json.h>

#include <future>
#include <sstream>

#include "desktop_fixture.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "solvara_process.h"

namespace kova_test::desktop {
namespace {

struct Found {
  std::string role, name, states, actions;
};

std::string script(const char* name) { return kova_test::source_dir() + "/tests/desktop/" + name; }

std::vector<std::vector<std::string>> lines_of(const std::vector<std::string>& argv) {
  std::string out;
  kova_test::run(argv, &out);
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    lines.push_back(f);
  }
  return lines;
}

std::vector<Found> objects_of(DWORD pid) {
  std::vector<Found> found;
  for (auto f : lines_of({"/usr/bin/python3", script("atspi_probe.py"), "dump", std::to_string(pid)})) {
    f.resize(5);
    found.push_back(Found{f[1], f[2], f[3], f[4]});
  }
  return found;
}

const Found* find(const std::vector<Found>& all, const std::string& role, const std::string& name) {
  for (const Found& f : all)
    if (f.role == role && f.name == name) return &f;
  return nullptr;
}

// The windows of the program as the screen reader lists them: "role name".
std::vector<std::string> windows_of(DWORD pid) {
  std::vector<std::string> out;
  for (auto f : lines_of({"/usr/bin/python3", script("atspi_type.py"), "windows", std::to_string(pid)})) {
    f.resize(2);
    out.push_back(f[0] + " " + f[1]);
  }
  return out;
}

bool has_window(DWORD pid, const std::string& role_and_name) {
  for (const std::string& w : windows_of(pid))
    if (w == role_and_name) return true;
  return false;
}

int act(DWORD pid, const std::string& role, const std::string& name) {
  return kova_test::run({"/usr/bin/python3", script("atspi_probe.py"), "act", std::to_string(pid), role, name});
}

int type_pin(DWORD pid, const std::string& pin) {
  return kova_test::run(
      {"/usr/bin/python3", script("atspi_type.py"), "set", std::to_string(pid), "password text", "PIN码", pin});
}

class ScreenReaderPin : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
  }
};

TEST_F(ScreenReaderPin, ThePinDialogAnsweredThroughAtSpiAloneTakesAWrongPinThenTheRightOneAndSigns) {
  ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
  std::string out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "R1", "--user-pin", "222222", "--retries", "6"},
        std::vector<std::string>{"container", "R1", "RSA_C", "--type", "rsa"},
        std::vector<std::string>{"issue", "R1", "RSA_C", "--subject", "CN=Rsa Signer,O=Org,C=CN", "--only", "sign"},
        std::vector<std::string>{"plug", "R1"}})
    ASSERT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;

  const desktop_test::SolvaraProcess solvara(true);
  ASSERT_TRUE(solvara.started());
  ASSERT_FALSE(solvara.url().empty()) << "no port published";
  const std::string id = solvara.FirstCertId();
  ASSERT_FALSE(id.empty());
  std::future<Json::Value> reply = std::async(std::launch::async, [&] {
    Json::Value req;
    req["url"] = "SOF_SignData";
    req["CertID"] = id;
    req["InData"] = "read to me";
    return solvara.Post(Json::FastWriter().write(req));
  });
  XWindow pin;
  ASSERT_TRUE(find_window("Solvara", &pin)) << "the PIN dialog is not on the screen";
  // The pointer stays away from the dialog: nothing of it is touched but through AT-SPI.
  ASSERT_TRUE(move_pointer(pin.x + pin.width + 200, pin.y + pin.height + 200));
  const DWORD pid = solvara.pid();

  std::vector<Found> all;
  ASSERT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(pid);
        return find(all, "password text", "PIN码") && find(all, "push button", "确定");
      },
      60000, 500))
      << "the PIN dialog's edit and 确定 are not found; found " << all.size() << " objects";
  EXPECT_TRUE(has_window(pid, "dialog Solvara")) << ::testing::PrintToString(windows_of(pid));
  if (!window_manager().empty()) {
    // Of a size it keeps, it offers no maximising; minimising it offers
    // none either (openbox keeps its own minimise button whatever the hints say).
    const std::string actions = property(pin.id, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
    const std::string hints = property(pin.id, "_MOTIF_WM_HINTS");
    const size_t comma = hints.find(',');
    ASSERT_NE(comma, std::string::npos) << "no _MOTIF_WM_HINTS";
    EXPECT_EQ(std::strtoul(hints.c_str() + comma + 1, nullptr, 16) & 0x18ul, 0ul) << hints;
  }
  // The edit takes text and gives none back.
  std::string interfaces;
  kova_test::run(
      {"/usr/bin/python3", script("atspi_type.py"), "interfaces", std::to_string(pid), "password text", "PIN码"},
      &interfaces);
  EXPECT_NE(interfaces.find("EditableText"), std::string::npos) << interfaces;
  EXPECT_EQ(("\n" + interfaces).find("\nText\n"), std::string::npos) << interfaces;
  for (const Found& f : all) EXPECT_NE(f.role, "link") << f.name << " reads as a link";

  // A wrong PIN first: the box that says so is an alert, its text a label with nothing to click.
  ASSERT_EQ(type_pin(pid, "000000"), 0) << "the edit took no text through EditableText";
  ASSERT_EQ(act(pid, "push button", "确定"), 0);
  ASSERT_TRUE(kova_test::wait_until([&] { return has_window(pid, "alert Solvara"); }, 60000, 300))
      << "no alert for the wrong PIN; windows " << ::testing::PrintToString(windows_of(pid));
  ASSERT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(pid);
        for (const Found& f : all)
          if (f.role == "label" && f.name.find("PIN") != std::string::npos && f.name != "PIN码") return true;
        return false;
      },
      30000, 300))
      << "the box's text is not a label";
  for (const Found& f : all) {
    if (f.role == "label") {
      EXPECT_EQ(f.actions, "") << f.name;
    }
  }
  ASSERT_EQ(act(pid, "push button", "确定"), 0) << "the box's 确定 has no action";
  ASSERT_TRUE(kova_test::wait_until([&] { return !has_window(pid, "alert Solvara"); }, 30000, 300))
      << "the box did not go";

  // Then the right PIN, in the same dialog.
  ASSERT_TRUE(kova_test::wait_until([&] { return type_pin(pid, "222222") == 0; }, 30000, 300));
  ASSERT_EQ(act(pid, "push button", "确定"), 0);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  Json::Value r = reply.get();
  EXPECT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_FALSE(r["SignData"].asString().empty()) << r;
}

}  // namespace
}  // namespace kova_test::desktop
