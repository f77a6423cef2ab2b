// A machine with the host tools, a program folder of the case's own holding
// PlugGuard.dll and WebLink.dll from the stage, the test controls in the
// system folder and in the suite's control\ folder, and the manager loaded
// from there.
#pragma once

#include <gtest/gtest.h>
#include <host/com.h>
#include <host/extras.h>
#include <objbase.h>
#include <winver.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ICControlManager.h"
#include "kova_test/support.h"

namespace plugguard_test {

namespace fs = std::filesystem;

struct Control {
  std::string name, id, edition, registerFlag, progID, appType;
};

struct Calls {
  int count = 0, code = -1;
  bool null_data = false;
  std::vector<tagOCXControlInfo> records;
};

inline void __stdcall on_record(int code, void* data, void* user) {
  auto* c = static_cast<Calls*>(user);
  ++c->count;
  c->code = code;
  std::unique_ptr<tagOCXControlInfo> rec(static_cast<tagOCXControlInfo*>(data));
  c->null_data = !rec;
  if (rec) c->records.push_back(*rec);
}

class PlugGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    dir_ = kova_test::root() + "/prog";
    fs::create_directories(dir_ + "/conf");
    fs::create_directories(dir_ + "/control");
    for (const char* m : {"PlugGuard.dll", "WebLink.dll"})
      fs::create_symlink(kova_test::stage_dir() + "/" + m, dir_ + "/" + m);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    fs::current_path(kova_test::root());
    module_ = LoadLibraryW(L"PlugGuard.dll");
    ASSERT_NE(module_, nullptr);
    auto factory = reinterpret_cast<GetIControlFn>(GetProcAddress(module_, "GetIControl"));
    ASSERT_NE(factory, nullptr);
    manager_ = factory();
    ASSERT_NE(manager_, nullptr);
    // No server unless a case starts one: nothing listens on port 1.
    manager_->SetServer(L"127.0.0.1", L"1");
  }
  void TearDown() override {
    delete manager_;
    if (module_) FreeLibrary(module_);
    host::set_program_path("");
  }

  static std::string system32() { return kova_test::root() + "/drive_c/Windows/System32"; }
  static std::string build(const std::string& version, const std::string& name) {
    return std::string(PLUGGUARD_CONTROLS) + "/" + version + "/" + name;
  }
  static void copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  // The installed copy, registered or not.
  static void install(const std::string& version, const std::string& name, bool registered) {
    copy(build(version, name), system32() + "/" + name);
    if (registered) {
      ASSERT_EQ(regsvr32({"/s", "C:\\Windows\\System32\\" + name}), 0);
    }
  }
  void stage(const std::string& version, const std::string& name) {
    copy(build(version, name), dir_ + "/control/" + name);
  }
  static int regsvr32(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kova_test::tools_dir() + "/regsvr32.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kova_test::run(argv);
  }

  void write_config(const std::vector<Control>& controls) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n<controls>\n";
    for (const Control& c : controls) {
      xml += "<control name=\"" + c.name + "\"><info id=\"" + c.id + "\" edition=\"" + c.edition +
             "\" registerFlag=\"" + c.registerFlag + "\" progID=\"" + c.progID + "\" appType=\"" + c.appType +
             "\" appName=\"" + c.name + "\" url=\"\"/></control>\n";
    }
    kova_test::write_file(config(), xml + "</controls>\n</config>\n");
  }
  std::string config() const { return dir_ + "/conf/controlConfig.xml"; }

  std::vector<tagOCXControlInfo> check(const std::string& type = "") {
    Calls c;
    EXPECT_EQ(manager_->Check(type, on_record, &c), 0);
    for (const auto& r : c.records) EXPECT_EQ(c.code, 0) << r.name;
    return c.records;
  }

  // HKCR's InprocServer32 of a ProgID; empty when it is not registered.
  static std::wstring server_of(const std::wstring& progid) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progid.c_str(), &clsid))) return L"";
    HKEY k = nullptr;
    std::wstring key = L"CLSID\\" + host::guid_text(clsid) + L"\\InprocServer32";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"";
    wchar_t buf[512] = {0};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return buf;
  }
  // Registration runs in regsvr32.exe, which the repair does not wait for.
  static std::wstring wait_for_server(const std::wstring& progid) {
    std::wstring s;
    kova_test::wait_until([&] { return !(s = server_of(progid)).empty(); }, 10000, 20);
    return s;
  }
  // "a.b.c.d" of a file's version resource, through the host's reader.
  static std::string file_version(const std::string& path) { return kova_test::file_version(path); }
  static const tagOCXControlInfo* find(const std::vector<tagOCXControlInfo>& list, const std::string& name) {
    for (const auto& r : list)
      if (r.name == name) return &r;
    return nullptr;
  }

  std::string dir_;
  HMODULE module_ = nullptr;
  Kova::ICControlManager* manager_ = nullptr;
};

}  // namespace plugguard_test
