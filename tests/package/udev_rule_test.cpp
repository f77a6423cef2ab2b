// The udev rule the package installs, made from the suite's key tables: every
// key the suite knows is the seat user's to open, and only those.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "UsbKeyTable.h"
#include "host/text_extras.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {

using Id = std::pair<std::string, std::string>;  // vid, pid: four lower-case hex digits each

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
// "vid_055C" or "PID_e618" -> "055c" / "e618".
std::string hex_of(const std::string& text) { return lower(text.substr(text.find('_') + 1)); }

std::string rule_text() {
  std::string out;
  EXPECT_EQ(kova_test::run(
                {"/bin/sh", kova_test::source_dir() + "/packaging/gen-udev-rules.sh", kova_test::source_dir()}, &out),
            0)
      << out;
  return out;
}

// The ids of the tables, read here on their own: regwin.xml's VIDnnn/PIDnnn
// columns, kovadll.xml's DEVICE rows, the base library's table as compiled.
std::set<Id> table_ids() {
  std::set<Id> ids;
  const std::string config = kova_test::source_dir() + "/src/solvara/service/config/";
  TiXmlDocument regwin((config + "regwin.xml").c_str());
  EXPECT_TRUE(regwin.LoadFile());
  const TiXmlElement* type = regwin.RootElement() ? regwin.RootElement()->FirstChildElement("ImplementType") : nullptr;
  EXPECT_NE(type, nullptr);
  if (type) {
    const TiXmlElement* vids = type->FirstChildElement("VID");
    const TiXmlElement* pids = type->FirstChildElement("PID");
    EXPECT_TRUE(vids && pids);
    for (const TiXmlElement* v = vids ? vids->FirstChildElement() : nullptr; v; v = v->NextSiblingElement()) {
      const std::string n = v->ValueStr().substr(3);
      const TiXmlElement* p = pids ? pids->FirstChildElement("PID" + n) : nullptr;
      EXPECT_NE(p, nullptr) << "VID" << n << " has no PID";
      if (p && v->GetText() && p->GetText()) ids.insert({hex_of(v->GetText()), hex_of(p->GetText())});
    }
  }
  TiXmlDocument kovadll((config + "kovadll.xml").c_str());
  EXPECT_TRUE(kovadll.LoadFile());
  const TiXmlElement* info = kovadll.RootElement() ? kovadll.RootElement()->FirstChildElement("DEVICEINFO") : nullptr;
  EXPECT_NE(info, nullptr);
  for (const TiXmlElement* d = info ? info->FirstChildElement("DEVICE") : nullptr; d; d = d->NextSiblingElement())
    if (d->Attribute("pid") && d->GetText()) ids.insert({hex_of(d->GetText()), hex_of(d->Attribute("pid"))});
  for (const UsbKeyRow& row : UsbKeyTable) {
    const std::string id = host::utf8(row.deviceId);  // "vid_xxxx&pid_xxxx"
    ids.insert({hex_of(id.substr(0, id.find('&'))), hex_of(id.substr(id.find('&') + 1))});
  }
  ids.erase({"0000", "0000"});  // a table's place holder, no device's id
  return ids;
}

std::string usb_line(const Id& id) {
  return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + id.first + "\", ATTR{idProduct}==\"" +
         id.second + "\", TAG+=\"uaccess\"";
}
std::string node_line(const char* subsystem, const Id& id) {
  return std::string("SUBSYSTEM==\"") + subsystem + "\", ATTRS{idVendor}==\"" + id.first + "\", ATTRS{idProduct}==\"" +
         id.second + "\", TAG+=\"uaccess\"";
}

TEST(UdevRule, EveryKeyOfTheTablesIsTheSeatUsersOnUsbHidrawAndScsiGeneric) {
  const std::string rule = rule_text();
  const std::set<Id> ids = table_ids();
  ASSERT_GE(ids.size(), 20u);
  EXPECT_TRUE(ids.count({"055c", "e618"}));
  for (const Id& id : ids) {
    EXPECT_NE(rule.find(usb_line(id) + "\n"), std::string::npos) << id.first << ":" << id.second;
    EXPECT_NE(rule.find(node_line("hidraw", id) + "\n"), std::string::npos) << id.first << ":" << id.second;
    EXPECT_NE(rule.find(node_line("scsi_generic", id) + "\n"), std::string::npos) << id.first << ":" << id.second;
  }
  // Nothing else: no id of no table, no node open to every user, no group.
  size_t tagged = 0;
  for (size_t at = rule.find("TAG+="); at != std::string::npos; at = rule.find("TAG+=", at + 1)) ++tagged;
  EXPECT_EQ(tagged, 3 * ids.size());
  EXPECT_EQ(rule.find("MODE"), std::string::npos);
  EXPECT_EQ(rule.find("GROUP"), std::string::npos);
  EXPECT_EQ(rule.find("OWNER"), std::string::npos);
}

// udevadm's own reading of the rule, over a USB bus umockdev emulates, in a
// mount namespace of the case's own where the rule lies in /run/udev/rules.d
// beside the system's rules.
class UdevadmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/umockdev-run", "/usr/bin/udevadm"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/packages.d/packaging.txt)";
    dir_ = kova_test::root() + "/udev";
    fs::create_directories(dir_);
    kova_test::write_file(dir_ + "/70-kova.rules", rule_text());
    std::string out;
    if (kova_test::run({"/usr/bin/unshare", "-m", "/bin/true"}, &out) != 0)
      GTEST_SKIP() << "no mount namespace here: " << out;
  }
  // The tags udevadm gives the device at `sysfs` of the emulated bus
  // `devices` (umockdev's text form).
  std::string tags(const std::string& devices, const std::string& sysfs) {
    kova_test::write_file(dir_ + "/bus.umockdev", devices);
    const std::string script =
        "set -e; mount --make-rprivate /; mount -t tmpfs none /run/udev; mkdir /run/udev/rules.d; "
        "cp \"$0/70-kova.rules\" /run/udev/rules.d/; "
        "exec umockdev-run --device \"$0/bus.umockdev\" -- udevadm test \"$1\"";
    std::string out;
    EXPECT_EQ(kova_test::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, dir_, sysfs}, &out), 0) << out;
    EXPECT_NE(out.find("Reading rules file: /run/udev/rules.d/70-kova.rules"), std::string::npos) << out;
    const size_t at = out.find("\nTAGS=");
    if (at == std::string::npos) return "";
    return out.substr(at + 6, out.find('\n', at + 1) - at - 6);
  }
  std::string dir_;
};

const char kUsb[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// A key of `vid`:`pid` with a HID interface: its USB device, then the
// interface's hidraw node (umockdev's record form, the node first).
std::string key(const std::string& vid, const std::string& pid) {
  std::string upper = vid + ":" + pid;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string usb = kUsb;
  return "P: " + usb + "/1-1:1.0/0003:" + upper + ".0001/hidraw/hidraw0\nN: hidraw0\nE: DEVNAME=/dev/hidraw0\n" +
         "E: SUBSYSTEM=hidraw\n\n" + "P: " + usb + "/1-1:1.0/0003:" + upper + ".0001\nE: SUBSYSTEM=hid\n\n" +
         "P: " + usb + "/1-1:1.0\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceClass=03\n\n" + "P: " + usb +
         "\nN: bus/usb/001/002\nE: DEVNAME=/dev/bus/usb/001/002\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n" +
         "A: idVendor=" + vid + "\nA: idProduct=" + pid + "\nA: busnum=1\nA: devnum=2\n";
}
std::string hidraw_of(const std::string& vid, const std::string& pid) {
  std::string upper = vid + ":" + pid;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return std::string("/sys") + kUsb + "/1-1:1.0/0003:" + upper + ".0001/hidraw/hidraw0";
}

TEST_F(UdevadmTest, AListedKeyIsTaggedUaccessAnotherIsNot) {
  struct Case {
    const char* vid;
    const char* pid;
    bool listed;
  };
  for (const Case& c : {Case{"055c", "e618", true}, Case{"1ea8", "c001", true}, Case{"1234", "5678", false},
                        Case{"055c", "e619", false}}) {
    const std::string devices = key(c.vid, c.pid);
    const std::string usb = tags(devices, std::string("/sys") + kUsb);
    const std::string hidraw = tags(devices, hidraw_of(c.vid, c.pid));
    EXPECT_EQ(usb.find(":uaccess:") != std::string::npos, c.listed) << c.vid << ":" << c.pid << " usb " << usb;
    EXPECT_EQ(hidraw.find(":uaccess:") != std::string::npos, c.listed) << c.vid << ":" << c.pid << " hidraw " << hidraw;
  }
}

}  // namespace
