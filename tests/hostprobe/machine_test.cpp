// The module's factory and the machine part of the client report, compared
// with what /proc, the interfaces and the registry say.
#include <json/json.h>
#include <objbase.h>

#include <fstream>
#include <set>

#include "KovaLogging.h"
#include "fixture.h"
#include "host/extras.h"
#include "linux_interfaces.h"

KOVA_LOGGING_OWN

using namespace hostprobe_test;

namespace {

Json::Value report(Kova::ICollectManager* probe) {
  ClientInfos info;
  EXPECT_EQ(probe->CollectClientInfo(&info), 0);
  EXPECT_TRUE(info.hasClientInfo);
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  const std::string text = host::utf8(info.ToJson());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << "\n" << text;
  return root;
}

std::string proc_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(line.find(':') + 1);
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
  }
  return "";
}

void declare(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kova_test::tools_dir() + "/kova-machine", "windows"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(kova_test::run(argv), 0);
}

std::string system_text(Kova::ICollectManager* probe) { return report(probe)["ClientInfo"]["SYSTEM"].asString(); }

}  // namespace

TEST_F(HostProbe, FactoryUnderBothNamesAndTheSlotsWithoutWork) {
  auto decorated = reinterpret_cast<GetICollectFn>(GetProcAddress(module_, "_GetICollect"));
  ASSERT_NE(decorated, nullptr);
  Kova::ICollectManager* second = decorated();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Init(), 0);
  delete second;

  EXPECT_EQ(probe_->Init(), 0);
  EXPECT_EQ(probe_->CollectMachine(), 0);
  ClientInfos info;
  EXPECT_EQ(probe_->CollectKeyInfo(&info), -1);
  EXPECT_EQ(probe_->CollectKeyInfo(nullptr), -1);
  EXPECT_EQ(probe_->CollectCertInfo(&info), -1);
  EXPECT_EQ(probe_->CollectCertInfo(nullptr), -1);
  EXPECT_EQ(probe_->CollectClientInfo(nullptr), -1);
  EXPECT_TRUE(info.UUID.empty());
  EXPECT_FALSE(info.hasClientInfo);
}

TEST_F(HostProbe, ClientInfoDescribesThisMachine) {
  kova_test::init_machine();
  ASSERT_TRUE(set_text(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", nullptr,
                       L"\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" -- \"%1\""));
  ASSERT_TRUE(set_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version", L"9.11.9600.17843"));

  ClientInfos info;
  info.keys.push_back(KeyItem{});
  ASSERT_EQ(probe_->CollectClientInfo(&info), 0);
  EXPECT_EQ(info.keys.size(), 1u);  // the key list is not the module's
  EXPECT_FALSE(info.hasOperation);
  const Json::Value r = report(probe_);
  const Json::Value& m = r["ClientInfo"];
  EXPECT_EQ(r["UUID"].asString(), m["ID"].asString());
  EXPECT_EQ(r["UUID"].asString(), host::utf8(info.UUID));
  EXPECT_EQ(m["ID"].asString().size(), 32u);

  // The processor name Linux gives, as the registry holds it (49 characters at most).
  const std::string cpu = proc_value("/proc/cpuinfo", "model name");
  if (!cpu.empty() && cpu.size() < 50) {
    EXPECT_EQ(m["CPU"].asString(), cpu);
  }
  const unsigned long long mem_kb = std::stoull(proc_value("/proc/meminfo", "MemTotal"));
  EXPECT_EQ(m["MEM"].asString(), "物理内存" + std::to_string(mem_kb >> 10) + "虚拟内存2047");
  EXPECT_EQ(m["SYSTEM"].asString(), "Windows 7 sp1 32位");
  EXPECT_EQ(m["IE"].asString(), "默认浏览器  : 谷歌浏览器 |IE    版本  : IE 11");
  EXPECT_EQ(m["Firewall"].asString(), "1");
  for (const char* empty : {"DISK", "GRAPHICS", "VER", "Antivirus"}) EXPECT_EQ(m[empty].asString(), "") << empty;

  // One MAC address per IPv4 interface; the loopback interface has none.
  std::set<std::string> want, got;
  for (const auto& i : sysinfo_test::ipv4_interfaces()) {
    std::string mac = "00-00-00-00-00-00";
    if (!i.loopback) {
      std::ifstream in("/sys/class/net/" + i.name + "/address");
      in >> mac;
      for (char& c : mac)
        if (c == ':') c = '-';
    }
    want.insert(mac);
  }
  const Json::Value& macs = m["MAC"];
  if (macs.isString()) {
    got.insert(macs.asString());
  } else {
    ASSERT_TRUE(macs.isArray());
    EXPECT_GE(macs.size(), 2u);
    for (const auto& v : macs) got.insert(v.asString());
  }
  EXPECT_EQ(got, want);
}

TEST_F(HostProbe, SystemNamesOfTheDeclaredWindows) {
  struct Case {
    std::vector<std::string> declared;
    const char* name;
  } cases[] = {
      {{"5.1.2600", "1"}, "Windows XP sp1"},
      {{"5.1.2600", "2"}, "Windows XP sp2"},
      {{"5.1.2600", "4"}, ""},
      {{"5.2.3790", "2", "server"}, "Windows Server 2003 sp2"},
      {{"6.1.7601", "1", "server"}, "Windows Server 2008 R2 sp1"},
      {{"6.1.7601", "1", "dc"}, "Windows Server 2008 R2 sp1"},
      {{"6.3.9600"}, "Windows 8.1 or Windows 10"},
      {{"10.0.19045"}, "Windows 10"},
      {{"6.4.9841"}, ""},
      {{"6.1.7601", "3"}, ""},
      {{"4.0.1381", "6"}, "Unknown OS or unsupported OS"},
      {{"11.0.1"}, "Unknown OS or unsupported OS"},
  };
  for (const Case& c : cases) {
    declare(c.declared);
    EXPECT_EQ(system_text(probe_), std::string(c.name) + " 32位") << c.declared[0];
  }
  // A 32-bit program on 64-bit Windows.
  setenv("KOVA_WOW64", "1", 1);
  declare({"6.1.7601", "1"});
  EXPECT_EQ(system_text(probe_), "Windows 7 sp1 64位");
}

TEST_F(HostProbe, FirewallSwitchAndItsManager) {
  // Without the firewall manager registered there is nothing to ask.
  EXPECT_EQ(report(probe_)["ClientInfo"]["Firewall"].asString(), "0");
  kova_test::init_machine();
  EXPECT_EQ(report(probe_)["ClientInfo"]["Firewall"].asString(), "1");
  const std::wstring standard =
      L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile";
  ASSERT_TRUE(set_dword(HKEY_LOCAL_MACHINE, standard, L"EnableFirewall", 0));
  EXPECT_EQ(report(probe_)["ClientInfo"]["Firewall"].asString(), "0");
  // Only the current (standard) profile counts.
  ASSERT_TRUE(set_dword(HKEY_LOCAL_MACHINE, standard, L"EnableFirewall", 1));
  ASSERT_TRUE(set_dword(HKEY_LOCAL_MACHINE,
                        L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\DomainProfile",
                        L"EnableFirewall", 0));
  EXPECT_EQ(report(probe_)["ClientInfo"]["Firewall"].asString(), "1");
  // A thread that lives in a single-threaded apartment cannot ask.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(report(probe_)["ClientInfo"]["Firewall"].asString(), "0");
  CoUninitialize();
}

TEST_F(HostProbe, BrowserLabelsAndInternetExplorerVersions) {
  const std::wstring command = L"http\\shell\\open\\command";
  const std::wstring ie = L"SOFTWARE\\Microsoft\\Internet Explorer";
  struct Case {
    const wchar_t* command;
    const wchar_t* version;  // null: no Version value
    const char* label;
  } cases[] = {
      {L"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1", L"8.0.7601.17514",
       "默认浏览器  : Internet Explorer |IE    版本  : IE 8"},
      // The last matching name wins: 360's browser is a Chrome too.
      {L"\"C:\\360\\360Chrome\\chrome.exe\" %1", L"9.10.9200.16384", "默认浏览器  : 360浏览器 |IE    版本  : IE 10"},
      {L"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -url %1", L"11.0",
       "默认浏览器  : Mozilla Firefox |IE    版本  : 未知"},
      {L"\"C:\\QQBrowser\\QQBrowser.exe\" %1", L"11.0.9600.19180", "默认浏览器  : QQ浏览器 |IE    版本  : IE 11"},
      {L"\"C:\\Opera\\opera.exe\" %1", L"9.0.8112.16421", "|IE    版本  : IE 9"},
      {L"\"C:\\baidubrowser\\baidubrowser.exe\" %1", nullptr, "默认浏览器  : 百度浏览器 "},
      {L"\"C:\\x\\Chrome.exe\" %1", L"5.50.4807", "默认浏览器  : 谷歌浏览器 |IE    版本  : 未知"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_text(HKEY_CLASSES_ROOT, command, nullptr, c.command));
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ie.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      RegDeleteValueW(k, L"Version");
      RegCloseKey(k);
    }
    if (c.version) {
      ASSERT_TRUE(set_text(HKEY_LOCAL_MACHINE, ie, L"Version", c.version));
    }
    EXPECT_EQ(report(probe_)["ClientInfo"]["IE"].asString(), c.label) << host::utf8(c.command);
  }
}

TEST_F(HostProbe, UnreadableProcAndEmptyRegistryDegradeToTexts) {
  // No processor keys, no memory information, no browser: texts stay empty or zero.
  std::filesystem::create_directories(kova_test::root() + "/noproc");
  setenv("KOVA_PROC_DIR", (kova_test::root() + "/noproc").c_str(), 1);
  const Json::Value m = report(probe_)["ClientInfo"];
  EXPECT_EQ(m["CPU"].asString(), "");
  EXPECT_EQ(m["MEM"].asString(), "物理内存0虚拟内存0");
  EXPECT_EQ(m["IE"].asString(), "");
  EXPECT_EQ(m["SYSTEM"].asString(), "Windows 7 sp1 32位");
  // A processor name longer than the 49 characters the report takes is left out.
  ASSERT_TRUE(set_text(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", std::wstring(60, L'x')));
  EXPECT_EQ(report(probe_)["ClientInfo"]["CPU"].asString(), "");
}
