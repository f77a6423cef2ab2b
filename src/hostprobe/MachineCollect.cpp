#include <iphlpapi.h>
#include <netfw.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <sstream>

#include "CUser.h"
#include "Collectors.h"
#include "Commfunc.h"
#include "KovaLogging.h"

namespace Kova {

namespace {

struct OsRow {
  DWORD major, minor;
  WORD service_pack;
  const wchar_t* workstation;
  const wchar_t* server;
};

const OsRow kOsTable[] = {
    {10, 0, 0, L"Windows 10", L"Windows Server 2016 Technical Preview"},
    {6, 3, 0, L"Windows 8.1 or Windows 10", L"Windows Server 2012 R2"},
    {6, 2, 0, L"Windows 8 or Windows 10", L"Windows Server 2012"},
    {6, 1, 1, L"Windows 7 sp1", L"Windows Server 2008 R2 sp1"},
    {6, 1, 0, L"Windows 7", L"Windows Server 2008 R2"},
    {6, 0, 2, L"Windows Vista", L"Windows Server 2008 sp2"},
    {6, 0, 1, L"Windows Vista", L"Windows Server 2008 sp1"},
    {6, 0, 0, L"Windows Vista", L"Windows Server 2008"},
    {5, 2, 2, L"Windows Server 2003 sp2", L"Windows Server 2003 sp2"},
    {5, 2, 1, L"Windows Server 2003 sp1", L"Windows Server 2003 sp1"},
    {5, 2, 0, L"Windows Server 2003", L"Windows Server 2003"},
    {5, 1, 4, L"", L"Windows Server 2000 sp4"},
    {5, 1, 3, L"Windows XP sp3", L"Windows Server 2000 sp3"},
    {5, 1, 2, L"Windows XP sp2", L"Windows Server 2000 sp2"},
    {5, 1, 1, L"Windows XP sp1", L"Windows Server 2000 sp1"},
    {5, 1, 0, L"Windows XP", L"Windows Server 2000"},
};

bool version_equals(DWORD field, DWORD value) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (field == VER_MAJORVERSION)
    info.dwMajorVersion = value;
  else if (field == VER_MINORVERSION)
    info.dwMinorVersion = value;
  else if (field == VER_SERVICEPACKMAJOR)
    info.wServicePackMajor = static_cast<WORD>(value);
  else if (field == VER_PRODUCT_TYPE)
    info.wProductType = static_cast<BYTE>(value);
  return VerifyVersionInfoW(&info, field, VerSetConditionMask(0, field, VER_EQUAL)) != FALSE;
}

// A text value read with read rights; empty when the key or value is missing
// or does not fit `units` characters with its terminator.
std::wstring read_text(HKEY root, const wchar_t* path, const wchar_t* name, DWORD units) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::wstring();
  std::wstring buf(units, L'\0');
  DWORD type = 0, size = units * static_cast<DWORD>(sizeof(wchar_t));
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  return std::wstring(buf.c_str());
}

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

int CMachineCollect::Collect() {
  wow64_ = g_Commfunc.IsWow64();
  macs = GetMacList();
  memory = GetMemoryInfo();
  cpu = GetCpuInfo();
  firewall = GetFirewareStatus();
  browser = GetBrowserInfo();
  os = GetOSName();
  return 0;
}

std::wstring CMachineCollect::GetOSName() {
  std::wstring name;
  bool matched = false;
  for (const OsRow& row : kOsTable) {
    if (version_equals(VER_MAJORVERSION, row.major) && version_equals(VER_MINORVERSION, row.minor) &&
        version_equals(VER_SERVICEPACKMAJOR, row.service_pack)) {
      int product = version_equals(VER_PRODUCT_TYPE, VER_NT_WORKSTATION)         ? 1
                    : version_equals(VER_PRODUCT_TYPE, VER_NT_SERVER)            ? 3
                    : version_equals(VER_PRODUCT_TYPE, VER_NT_DOMAIN_CONTROLLER) ? 2
                                                                                 : 0;
      name = product == 1 ? row.workstation : row.server;
      matched = true;
      break;
    }
  }
  if (!matched) {
    bool known = false;
    for (DWORD major = 5; major <= 10 && !known; ++major)
      for (DWORD minor = 0; minor <= 5 && !known; ++minor)
        known = version_equals(VER_MAJORVERSION, major) && version_equals(VER_MINORVERSION, minor);
    if (!known) name = L"Unknown OS or unsupported OS";
  }
  return name + (wow64_ ? L" 64位" : L" 32位");
}

std::wstring CMachineCollect::GetCpuInfo() {
  return read_text(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                   50);
}

std::wstring CMachineCollect::GetMemoryInfo() {
  // The 64-bit sizes: the 32-bit call caps the physical size at 4 GB.
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) status = MEMORYSTATUSEX{};
  std::wostringstream text;
  text << L"物理内存" << (status.ullTotalPhys >> 20) << L"虚拟内存" << (status.ullTotalVirtual >> 20);
  return text.str();
}

AdaptersAddress::AdaptersAddress() : flags_(GAA_FLAG_SKIP_ANYCAST) {}

AdaptersAddress::~AdaptersAddress() {
  delete[] buffer_;
  for (AdapterRecord* r : records_) delete r;
}

int AdaptersAddress::GetAddressInfo(unsigned long family) {
  delete[] buffer_;
  buffer_ = nullptr;
  size_ = 0;
  result_ = ERROR_BUFFER_OVERFLOW;
  for (int call = 0; call < 3 && result_ == ERROR_BUFFER_OVERFLOW; ++call) {
    if (call > 0) {
      delete[] buffer_;
      buffer_ = new (std::nothrow) BYTE[size_];
      if (!buffer_) {
        std::snprintf(error_, sizeof error_, "%s", "Memory allocation failed!");
        return 0;
      }
    }
    result_ = GetAdaptersAddresses(family, flags_, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer_), &size_);
  }
  if (result_ != ERROR_SUCCESS) return 0;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer_); a; a = a->Next) {
    auto* r = new (std::nothrow) AdapterRecord{};
    if (!r) break;
    const BYTE* m = a->PhysicalAddress;
    swprintf(r->mac, 20, L"%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (a->FriendlyName) wcsncpy(r->name, a->FriendlyName, 39);
    wcsncpy(r->status, a->OperStatus == IfOperStatusUp ? L"active" : L"deactive", 13);
    CUser u;
    LOG(INFO) << "Status: " << u.WStrToStr(r->status);
    records_.push_back(r);
  }
  return 0;
}

std::wstring CMachineCollect::GetMacList() {
  AdaptersAddress adapters;
  adapters.GetAddressInfo(AF_INET);
  const auto& list = adapters.records();
  if (list.empty()) return std::wstring();
  if (list.size() == 1) return L"\"" + std::wstring(list[0]->mac) + L"\"";
  std::wstring text = L"[";
  for (size_t i = 0; i < list.size(); ++i) text += (i ? L",\"" : L"\"") + std::wstring(list[i]->mac) + L"\"";
  return text + L"]";
}

std::wstring CMachineCollect::GetBrowserInfo() {
  static const struct {
    const wchar_t* needle;
    const wchar_t* label;
  } kBrowsers[] = {
      {L"Internet Explorer", L"默认浏览器  : Internet Explorer "},
      {L"Chrome", L"默认浏览器  : 谷歌浏览器 "},
      {L"Mozilla Firefox", L"默认浏览器  : Mozilla Firefox "},
      {L"360", L"默认浏览器  : 360浏览器 "},
      {L"baidubrowser", L"默认浏览器  : 百度浏览器 "},
      {L"QQBrowser", L"默认浏览器  : QQ浏览器 "},
  };
  const std::wstring command = read_text(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", nullptr, 200);
  std::wstring label;
  for (const auto& b : kBrowsers)
    if (!command.empty() && command.find(b.needle) != std::wstring::npos) label = b.label;
  const std::wstring version =
      read_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version", 200);
  if (!version.empty()) label += L"|IE    版本  : " + GetIEVersion(version);
  return label;
}

std::wstring CMachineCollect::GetIEVersion(const std::wstring& version) {
  if (version.size() <= 4) return L"未知";
  const std::wstring p = version.substr(0, 2), q = version.substr(0, 4);
  if (p == L"6.") return L"IE 6";
  if (p == L"7.") return L"IE 7";
  if (p == L"8.") return L"IE 8";
  if (p == L"9.") {
    if (q == L"9.0.") return L"IE 9";
    if (q == L"9.10") return L"IE 10";
    if (q == L"9.11") return L"IE 11";
    if (q == L"9.12") return L"IE 12";
    if (q == L"9.13") return L"IE 13";
    return L"未知";
  }
  if (p == L"10") return L"IE 10";
  if (p == L"11") return L"IE 11";
  if (p == L"12") return L"IE 12";
  if (p == L"13") return L"IE 13";
  return L"未知";
}

std::wstring CMachineCollect::GetFirewareStatus() {
  LOG(INFO) << "Enter"
            << "Kova::CMachineCollect::GetFirewareStatus";
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    LOG(ERROR) << "Failed to CoInitialize";
    return L"0";
  }
  std::wstring result = L"0";
  INetFwMgr* manager = nullptr;
  INetFwPolicy* policy = nullptr;
  INetFwProfile* profile = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) {
    LOG(ERROR) << "Failed to CoCreateInstance";
  } else if (!manager) {
    LOG(ERROR) << "Failed, pIFirewallMgr is NULL";
  } else {
    if (FAILED(manager->get_LocalPolicy(&policy))) LOG(ERROR) << "Failed to get_LocalPolicy";
    if (!policy || FAILED(policy->get_CurrentProfile(&profile))) {
      LOG(ERROR) << "Failed to get_CurrentProfile";
    } else if (!profile) {
      LOG(ERROR) << "Failed to "
                 << "Kova::CMachineCollect::GetFirewareStatus"
                 << "m_pIFirewall is NULL";
    } else {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(profile->get_FirewallEnabled(&enabled)))
        LOG(ERROR) << "Failed to get_FirewallEnabled";
      else
        result = enabled != VARIANT_FALSE ? L"1" : L"0";
    }
  }
  release(profile);
  release(policy);
  release(manager);
  CoUninitialize();
  return result;
}

}  // namespace Kova
