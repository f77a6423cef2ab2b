// USB and HID device interfaces: virtual and real devices, plug order, errors.
#include <gtest/gtest.h>
#include <hidsdi.h>
#include <setupapi.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
class SetupApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real bus of the test machine must not leak into the results.
    sysfs_ = kova_test::root() + "/sysfs";
    fs::create_directories(sysfs_);
    setenv("KOVA_USB_SYSFS", sysfs_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_USB_SYSFS"); }
  std::string sysfs_;
};

// The walk the suite does: interface by interface, the detail read with the
// two-call pattern.
std::vector<std::wstring> interface_paths(const GUID& cls) {
  std::vector<std::wstring> out;
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<char> buf(need);
    auto* d = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buf.data());
    d->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, d, need - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, d, need, nullptr, &info));
    EXPECT_NE(info.DevInst, 0u);
    out.push_back(d->DevicePath);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return out;
}

std::vector<std::string> instance_ids_a() {
  std::vector<std::string> out;
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char id[260];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr));
    out.push_back(id);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}
}  // namespace

TEST_F(SetupApi, VirtualDevicesListInPlugOrderUnderEachInterfaceClass) {
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"GM3000A1"));
  ASSERT_TRUE(host::usb_plug(0x1d99, 0x0001, L"hs-77", true));
  ASSERT_TRUE(host::usb_plug(0x0001, 0x0002, L"Zz"));
  EXPECT_EQ(interface_paths(GUID_DEVINTERFACE_USB_DEVICE),
            (std::vector<std::wstring>{
                L"\\\\?\\usb#vid_055c&pid_e618#gm3000a1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                L"\\\\?\\usb#vid_1d99&pid_0001#hs-77#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                L"\\\\?\\usb#vid_0001&pid_0002#zz#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}));
  GUID hid{};
  HidD_GetHidGuid(&hid);
  EXPECT_EQ(interface_paths(hid), (std::vector<std::wstring>{
                                      L"\\\\?\\hid#vid_1d99&pid_0001#hs-77#{4d1e55b2-f16f-11cf-88cb-001111000030}"}));
  const GUID other = {0x0821B887, 0x6502, 0x4103, {0x8E, 0x32, 0xD1, 0xE7, 0x5D, 0x34, 0x6B, 0x3B}};
  EXPECT_TRUE(interface_paths(other).empty());

  EXPECT_EQ(instance_ids_a(), (std::vector<std::string>{"USB\\VID_055C&PID_E618\\GM3000A1", "USB\\VID_1D99&PID_0001\\HS-77",
                                                        "HID\\VID_1D99&PID_0001\\HS-77", "USB\\VID_0001&PID_0002\\ZZ"}));

  ASSERT_TRUE(host::usb_unplug(0x1d99, 0x0001, L"hs-77"));
  EXPECT_EQ(interface_paths(GUID_DEVINTERFACE_USB_DEVICE).size(), 2u);
  EXPECT_TRUE(interface_paths(hid).empty());
}

TEST_F(SetupApi, PlugRulesAndNothingPlugged) {
  EXPECT_TRUE(interface_paths(GUID_DEVINTERFACE_USB_DEVICE).empty());
  for (const wchar_t* bad : {L"", L"a#b", L"a\\b", L"a/b", L"a&b", L"with space"})
    EXPECT_FALSE(host::usb_plug(0x055c, 0xe618, bad)) << bad;
  EXPECT_TRUE(host::usb_plug(0x055c, 0xe618, L"S1"));
  EXPECT_TRUE(host::usb_plug(0x055c, 0xe618, L"S1"));  // already plugged
  EXPECT_EQ(host::usb_devices().size(), 1u);
  EXPECT_TRUE(host::usb_unplug(0x055c, 0xe618, L"S1"));
  EXPECT_FALSE(host::usb_unplug(0x055c, 0xe618, L"S1"));
}

TEST_F(SetupApi, CallErrorsFollowWindows) {
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"S1"));
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data + 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  char buf[512];
  auto* d = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buf);
  d->cbSize = 6;  // the 32-bit Windows size of the record, which is not this platform's
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, d, sizeof buf, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 10, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));

  // The narrow record and its instance id with the two-call pattern.
  auto* a = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf);
  a->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, a, sizeof buf, nullptr, nullptr));
  EXPECT_STREQ(a->DevicePath, "\\\\?\\usb#vid_055c&pid_e618#s1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  SetupDiDestroyDeviceInfoList(set);

  set = SetupDiGetClassDevsW(nullptr, L"usb", nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_EQ(info.ClassGuid, GUID_DEVCLASS_USB);
  wchar_t id[8];
  DWORD need = 0;
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &info, id, 8, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(need, wcslen(L"USB\\VID_055C&PID_E618\\S1") + 1);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
  set = SetupDiGetClassDevsW(nullptr, L"HID", nullptr, DIGCF_ALLCLASSES);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, RealDevicesComeFromSysfsBeforeVirtualOnes) {
  auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(sysfs_ + "/" + rel).parent_path());
    kova_test::write_file(sysfs_ + "/" + rel, text + "\n");
  };
  put("1-1/idVendor", "055c");
  put("1-1/idProduct", "e618");
  put("1-1/serial", "AB#12");
  put("1-1/1-1:1.0/bInterfaceClass", "03");
  put("1-2/idVendor", "1d6b");
  put("1-2/idProduct", "0002");
  put("1-2:1.0/bInterfaceClass", "09");  // an interface at the top level is no device
  put("usb1/idVendor", "zz");            // unreadable ids: passed over
  put("usb1/idProduct", "0001");
  ASSERT_TRUE(host::usb_plug(0x096e, 0x080d, L"V1"));
  auto devs = host::usb_devices();
  ASSERT_EQ(devs.size(), 3u);
  EXPECT_EQ(host::usb_interface_path(devs[0]), L"\\\\?\\usb#vid_055c&pid_e618#ab_12#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_TRUE(devs[0].hid);
  EXPECT_FALSE(devs[0].is_virtual);
  EXPECT_EQ(host::usb_instance_id(devs[1]), L"USB\\VID_1D6B&PID_0002\\5&0&0&1-2");
  EXPECT_FALSE(devs[1].hid);
  EXPECT_TRUE(devs[2].is_virtual);
}

TEST_F(SetupApi, WatchReportsArrivalAndRemoval) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<host::UsbEvent> events;
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"before"));
  host::UsbWatchId id = host::usb_watch_start([&](const host::UsbEvent& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
    cv.notify_all();
  });
  ASSERT_NE(id, 0);
  auto wait_for = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
  };
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"K1"));
  ASSERT_TRUE(wait_for(1));
  ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"K1"));
  ASSERT_TRUE(wait_for(2));
  host::usb_watch_stop(id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].arrival);
  EXPECT_EQ(events[0].interface_path, L"\\\\?\\usb#vid_055c&pid_e618#k1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_FALSE(events[1].arrival);
  EXPECT_EQ(events[1].interface_path, events[0].interface_path);
}

TEST_F(SetupApi, KovaMachinePlugsListsAndUnplugs) {
  // Only the first variable of the test environment reaches the cases, so
  // the tools folder is found beside the stage when KOVA_TOOLS is missing.
  const char* tools = std::getenv("KOVA_TOOLS");
  const std::string tool = (tools && *tools ? std::string(tools) : kova_test::stage_dir() + "/../tools") + "/kova-machine";
  std::string out;
  EXPECT_EQ(kova_test::run({tool, "plug", "vid_055c", "0xE618", "T1", "--hid"}), 0);
  EXPECT_EQ(kova_test::run({tool, "devices"}, &out), 0);
  EXPECT_EQ(out, "\\\\?\\usb#vid_055c&pid_e618#t1#{a5dcbf10-6530-11d2-901f-00c04fb951ed} hid virtual\n");
  EXPECT_EQ(kova_test::run({tool, "plug", "055c", "e618", "bad#serial"}), 1);
  EXPECT_EQ(kova_test::run({tool, "plug", "055c", "xyz1", "T2"}), 2);
  EXPECT_EQ(kova_test::run({tool, "unplug", "055c", "e618", "T1"}), 0);
  EXPECT_EQ(kova_test::run({tool, "unplug", "055c", "e618", "T1"}), 1);
  EXPECT_TRUE(host::usb_devices().empty());
}

namespace {
// Until the virtual device folder was last changed well in the past, as a
// reader that keeps the list while the folder stays the same requires of it.
void wait_until_folder_rests() {
  const std::string dir = host::machine_root() + "/usb";
  auto rested = [&] {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec& newest = st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
                                     (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec)
                                 ? st.st_ctim
                                 : st.st_mtim;
    return (now.tv_sec - newest.tv_sec) * 1000LL + (now.tv_nsec - newest.tv_nsec) / 1000000 > 300;
  };
  ASSERT_TRUE(kova_test::wait_until(rested, 30000, 20));
}

std::vector<std::wstring> serials() {
  std::vector<std::wstring> out;
  for (const auto& d : host::usb_devices()) out.push_back(d.serial);
  return out;
}
}  // namespace

// A plug or unplug is seen by the next listing, whether the folder had long
// been at rest (the list then comes from memory) or changed a moment before.
TEST_F(SetupApi, EveryPlugAndUnplugIsSeenByTheNextListing) {
  for (bool rested : {true, false}) {
    SCOPED_TRACE(rested ? "after rest" : "at once");
    ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"A1"));
    auto settle = [&] {
      if (!rested) return;
      wait_until_folder_rests();
      serials();
    };
    settle();
    EXPECT_EQ(serials(), (std::vector<std::wstring>{L"A1"}));
    settle();
    ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"B2"));
    EXPECT_EQ(serials(), (std::vector<std::wstring>{L"A1", L"B2"}));
    settle();
    ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"A1"));
    EXPECT_EQ(serials(), (std::vector<std::wstring>{L"B2"}));
    settle();
    // One name for another of the same length: the folder keeps its size.
    ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"B2"));
    ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"C3"));
    EXPECT_EQ(serials(), (std::vector<std::wstring>{L"C3"}));
    ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"C3"));
    EXPECT_TRUE(serials().empty());
  }
}
