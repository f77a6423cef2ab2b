// The firewall manager every machine has (hnetcfg.dll in System32), through
// its interfaces as the suite reaches them.
#include <netfw.h>
#include <objbase.h>

#include "fixture.h"

using namespace hostprobe_test;

namespace {
const std::wstring kPolicy = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
}

TEST(FirewallManager, ProfilesAndTheirSwitches) {
  kova_test::init_machine();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"HNetCfg.FwMgr", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NetFwMgr);
  INetFwMgr* manager = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                             reinterpret_cast<void**>(&manager)),
            S_OK);
  NET_FW_PROFILE_TYPE type = NET_FW_PROFILE_TYPE_MAX;
  EXPECT_EQ(manager->get_CurrentProfileType(&type), S_OK);
  EXPECT_EQ(type, NET_FW_PROFILE_STANDARD);
  INetFwPolicy* policy = nullptr;
  ASSERT_EQ(manager->get_LocalPolicy(&policy), S_OK);
  INetFwProfile* domain = nullptr;
  ASSERT_EQ(policy->GetProfileByType(NET_FW_PROFILE_DOMAIN, &domain), S_OK);
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(domain->get_FirewallEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);  // the machine's set-up switches it on
  EXPECT_EQ(domain->put_FirewallEnabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(get_dword(HKEY_LOCAL_MACHINE, kPolicy + L"DomainProfile", L"EnableFirewall"), 0);
  EXPECT_EQ(domain->get_FirewallEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  // The current profile is the standard one, switched separately; a missing value is on.
  INetFwProfile* current = nullptr;
  ASSERT_EQ(policy->get_CurrentProfile(&current), S_OK);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPolicy + L"StandardProfile").c_str(), 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  RegDeleteValueW(k, L"EnableFirewall");
  RegCloseKey(k);
  EXPECT_EQ(current->get_FirewallEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_EQ(current->get_FirewallEnabled(nullptr), E_POINTER);
  INetFwProfile* bad = nullptr;
  EXPECT_EQ(policy->GetProfileByType(NET_FW_PROFILE_CURRENT, &bad), E_INVALIDARG);
  EXPECT_EQ(bad, nullptr);
  IDispatch* other = nullptr;
  EXPECT_EQ(current->get_Services(&other), E_NOTIMPL);
  current->Release();
  domain->Release();
  policy->Release();
  manager->Release();

  // Unregistered, the class is gone.
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/u", "/s", "C:\\Windows\\System32\\hnetcfg.dll"},
                           &out),
            0)
      << out;
  EXPECT_NE(CLSIDFromProgID(L"HNetCfg.FwMgr", &clsid), S_OK);
  CoUninitialize();
}
