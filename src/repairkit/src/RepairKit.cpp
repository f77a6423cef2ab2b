#include "entry_guard.h"
#include "RepairKit.h"

#include <shellapi.h>
#include <shlobj.h>
#include <winver.h>

#include <cstdio>
#include <cwctype>
#include <map>

#include "ClientReport.h"
#include "Commfunc.h"
#include "CUser.h"
#include "HttpClient.h"
#include "ProgramFolder.h"
#include "UrlService.h"
#include "VersionRecord.h"

namespace {
// Settings of this program (the build sets them).
const wchar_t* const kCaThumbprints[2] = {KOVA_REPAIRKIT_CA1, KOVA_REPAIRKIT_CA2};
const wchar_t* const kRootThumbprints[2] = {KOVA_REPAIRKIT_ROOT1, KOVA_REPAIRKIT_ROOT2};

const wchar_t* const kProcesses[] = {KOVA_REPAIRKIT_LEGACY_PROCESS_A,
                                     L"Kestrovane.exe",
                                     L"Update.exe",
                                     L"KestrovaneUpdate.exe",
                                     KOVA_REPAIRKIT_LEGACY_PROCESS_B,
                                     KOVA_REPAIRKIT_LEGACY_PROCESS_C};

const wchar_t* const kKeyIds[] = {
    L"vid_096e&pid_0702", L"vid_096e&pid_0305", L"vid_5448&pid_0003", L"vid_d1a1&pid_2291", L"vid_8829&pid_0013",
    L"vid_5448&pid_0004", L"vid_8829&pid_0010", L"vid_5448&pid_0405", L"vid_1ea8&pid_c001", L"vid_1677&pid_0107",
    L"vid_163c&pid_0620", L"vid_0000&pid_0000", L"vid_04b4&pid_2011", L"vid_04b4&pid_0822", L"vid_04b4&pid_1220",
    L"vid_465a&pid_0600", L"vid_2734&pid_2306", L"vid_8829&pid_4001", L"vid_055c&pid_e618"};

const wchar_t* const kRunValues[] = {KOVA_REPAIRKIT_LEGACY_RUN_VALUE, L"柯斯翎", L"柯斯翎2.0"};

const wchar_t* const kUninstallKeys[] = {KOVA_REPAIRKIT_LEGACY_UNINSTALL_A, KOVA_REPAIRKIT_LEGACY_UNINSTALL_B,
                                         KOVA_REPAIRKIT_LEGACY_UNINSTALL_C, L"柯斯翎_is1"};

const wchar_t* const kControls[] = {L"WebSign.ocx",     L"SignerX.dll",  L"EAClient.ocx",       L"BatchRegister.ocx",
                                    L"CAClientKit.ocx", L"klFileRW.dll", L"KoalCspWrapper.ocx", L"KLCOMTkn.dll",
                                    L"cadel.ocx",       L"gSeal.ocx"};

const wchar_t* const kSystemFiles[] = {
    L"WebSign.ocx",   L"SignerX.dll",        L"EAClient.ocx",   L"BatchRegister.ocx", L"CAClientKit.ocx",
    L"klFileRW.dll",  L"KoalCspWrapper.ocx", L"KPPlugUI10.KL",  L"SLTicc.KL",         L"SLTplug.KL",
    L"SLTxckey.KL",   L"TKNgpk23.KL",        L"KLCOMTkn.dll",   L"KLASN.dll",         L"KLCrypt.dll",
    L"KLFToken.dll",  L"KLMath.dll",         L"KLToken.dll",    L"KLUtil.dll",        L"KPCertP.dll",
    L"KPSDK20.dll",   L"KPSpec.dll",         L"KPUIAction.dll", L"PKIUtil.dll",       L"SLTFile.dll",
    L"wdcrwv.dll",    L"XCAPI.dll",          L"KLTknSvr.exe",   L"cadel.ocx",         L"SLTwatchkey.KL",
    L"TKNMWCOSXC.KL", L"MwUsbD.dll",         L"klcspf10.dll",   L"KLCSPKey.dll",      L"GPKManagerUser.prl",
    L"klcspf10.sig",  L"regcsp.reg",         L"gkey.dll",       L"libeay32.dll",      L"sxml.dll",
    L"XmlLib.dll",    L"XmlSign.dll",        L"gkey.dll",       L"libeay32.dll",      L"gSeal.ocx",
    L"CaSign.dll",    L"ftkova2000file.dll", L"ftqnfile.dll",   L"gSeal.dll",         L"HTCSPApi_KOVA.dll"};

// Names that other software ships under the same name.
const wchar_t* const kGenericNames[] = {L"libeay32.dll", L"gkey.dll",   L"sxml.dll",    L"XmlLib.dll",
                                        L"XmlSign.dll",  L"regcsp.reg", L"PKIUtil.dll", L"CaSign.dll"};

// Makers whose files these are: the suite and the key vendors, as their
// version information names them.
const wchar_t* const kOwners[] = {KOVA_REPAIRKIT_OWNERS};

// A control's unregistration may take a while; it is waited for this long.
constexpr DWORD kRegsvr32WaitMs = 30000;

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::wstring version_text(const std::vector<BYTE>& block, const wchar_t* name) {
  struct LangCp {
    WORD lang, cp;
  };
  LangCp* pairs = nullptr;
  UINT size = 0;
  std::vector<std::wstring> tables;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&pairs), &size) && pairs) {
    for (UINT i = 0; i < size / sizeof(LangCp); ++i) {
      wchar_t t[16];
      swprintf(t, 16, L"%04x%04x", pairs[i].lang, pairs[i].cp);
      tables.push_back(t);
    }
  }
  for (const wchar_t* t : {L"080404b0", L"040904b0", L"000004b0"}) tables.push_back(t);
  for (const auto& t : tables) {
    wchar_t* text = nullptr;
    UINT length = 0;
    std::wstring query = L"\\StringFileInfo\\" + t + L"\\" + name;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&text), &length) && text && length)
      return text;
  }
  return {};
}
}  // namespace

bool CRepairKitApp::IsOwnFile(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
  for (const wchar_t* field : {L"ProductName", L"CompanyName"}) {
    const std::wstring text = lower(version_text(block, field));
    if (text.empty()) continue;
    for (const wchar_t* owner : kOwners)
      if (*owner && text.find(lower(owner)) != std::wstring::npos) return true;
  }
  return false;
}

bool CRepairKitApp::MayDelete(const std::wstring& name, const std::wstring& path) {
  for (const wchar_t* generic : kGenericNames)
    if (lstrcmpiW(generic, name.c_str()) == 0) return IsOwnFile(path);
  return true;
}

void CRepairKitApp::FreeTokenSetup() {
  delete m_drivers;
  m_drivers = nullptr;
  m_factory = nullptr;
  if (m_tokenSetup) FreeLibrary(m_tokenSetup);
  m_tokenSetup = nullptr;
}

void CRepairKitApp::LoadTokenSetup() {
  FreeTokenSetup();
  // The plain name: the program folder is searched first.
  m_tokenSetup = LoadLibraryA("TokenSetup.dll");
  if (!m_tokenSetup) return;
  m_factory = reinterpret_cast<ITokenSetup* (*)()>(GetProcAddress(m_tokenSetup, "DriverManager"));
}

std::wstring CRepairKitApp::GetLocalAppDataPath() {
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &pidl)) || !pidl) return {};
  wchar_t path[MAX_PATH + 1] = {0};
  BOOL ok = SHGetPathFromIDListW(pidl, path);
  ILFree(pidl);
  if (!ok) return {};
  wchar_t short_path[MAX_PATH + 1] = {0};
  DWORD n = GetShortPathNameW(path, short_path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(short_path) : std::wstring(path);
}

std::wstring CRepairKitApp::GetAppDataFolder(const std::wstring& name, bool create) {
  const std::wstring base = GetLocalAppDataPath();
  if (base.empty()) return {};
  const std::wstring folder = base + L"\\" + name;
  if (create && _waccess(folder.c_str(), 0) != 0) _wmkdir(folder.c_str());
  return folder;
}

std::string CRepairKitApp::LoadReportServer(const std::wstring& folder) {
  CUser conv;
  std::string address, port;
  const std::wstring servcfg = folder + L"conf\\ServCfg.dll";
  if (_waccess(servcfg.c_str(), 0) == 0) {
    wchar_t buf[512] = {0};
    GetPrivateProfileStringW(L"ServInfo1", L"ADDRESS", KOVA_REPAIRKIT_SERVER_HOST, buf, 512, servcfg.c_str());
    std::wstring a = buf;
    if (!a.empty() && a.back() == L'/') a.pop_back();
    GetPrivateProfileStringW(L"ServInfo1", L"PORT", L"8181", buf, 512, servcfg.c_str());
    std::wstring p = buf;
    address = conv.WStrToStr(a);
    port = conv.WStrToStr(p);
  }
  std::map<std::string, UrlServiceInfo> services;
  LoadUrlService(conv.WStrToStr(folder + L"conf\\urlConfig.xml"), services);
  auto it = services.find("ClientReport");
  if (it == services.end()) return {};
  return address + ":" + port + it->second.url;
}

int CRepairKitApp::PostReport(const std::wstring& folder, const std::string& json) {
  const std::string url = LoadReportServer(folder);
  std::string body = "clientInfo=" + json;
  std::string cleaned;
  cleaned.reserve(body.size());
  for (char c : body) {
    if (c == '&') continue;
    cleaned += c == '\\' ? '/' : c;
  }
  CUser conv;
  const std::string utf8 = conv.AnsiToUtf8(cleaned);
  HttpClient http;
  std::string answer;
  return http.Post(url, utf8, "", &answer) == 0 ? 0 : -1;
}

void CRepairKitApp::ReportUninstall(const std::wstring& folder) {
  try {
    tagVersionIni version;
    g_Commfunc.ReadVersionIni(version);
    std::string version_text = VersionText(version);
    if (version_text.size() > 255) version_text.resize(255);
    ClientInfos report;
    CUser conv;
    FILE* f = nullptr;
    if (fopen_s(&f, conv.WStrToStr(folder + L"uuid.config").c_str(), "r") != 0 || !f) return;
    char line[100] = {0};
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    std::string uuid(line);
    while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == '\r')) uuid.pop_back();
    report.UUID = conv.StrToWStr(uuid);
    report.keys.clear();
    report.certs.clear();
    report.hasOperation = true;
    report.operation.oprObjType = L"00";
    report.operation.oprObj = L"Kestrovane";
    report.operation.oprCode = L"01";
    report.operation.oprObjVerId = conv.StrToWStr(version_text);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t when[32];
    swprintf(when, 32, L"%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    report.operation.oprTm = when;
    report.operation.oprStat = L"1";
    std::wstring json;
    report.ToJson(json);
    PostReport(folder, conv.WStrToStr(json));
  } catch (...) {
    // The clean-up goes on whatever became of the report.
    kova::ReportCaught("the repair report");
  }
}

BOOL CRepairKitApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();

  const std::wstring system_folder = std::wstring(g_Commfunc.GetSystemDir().GetString()) + L"\\";
  const std::wstring folder = ProgramFolder();

  const std::wstring ca = L"SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\";
  const std::wstring root = L"SOFTWARE\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
  g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, (ca + kCaThumbprints[0]).c_str());
  g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, (root + kRootThumbprints[0]).c_str());

  for (const wchar_t* name : kProcesses)
    if (*name) g_Commfunc.KillProcess(name);

  LoadTokenSetup();
  if (m_factory) m_drivers = m_factory();

  ShellExecuteW(nullptr, L"open", (folder + L"CipherDesk.exe").c_str(), L" uninstallCipherDesk", nullptr,
                SW_SHOWNORMAL);

  ReportUninstall(folder);

  if (m_drivers) {
    for (const wchar_t* id : kKeyIds) m_drivers->UninstallDriver(CStringW(id));
  }

  for (const wchar_t* value : kRunValues) g_Commfunc.DeleteRunValue(value);

  const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (const wchar_t* name : kUninstallKeys) {
    if (!*name) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (uninstall + name).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      continue;
    g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, (uninstall + name).c_str());
    RegCloseKey(key);
  }

  // Each control's unregistration ends before its file goes: regsvr32 needs
  // the file to unregister it.
  for (const wchar_t* control : kControls) {
    const std::wstring parameters = L"\"" + system_folder + control + L"\" /u /s";
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS;
    run.lpVerb = L"open";
    run.lpFile = L"regsvr32.exe";
    run.lpParameters = parameters.c_str();
    run.nShow = SW_HIDE;
    if (ShellExecuteExW(&run) && run.hProcess) {
      WaitForSingleObject(run.hProcess, kRegsvr32WaitMs);
      CloseHandle(run.hProcess);
    }
  }

  for (const wchar_t* name : kSystemFiles) {
    const std::wstring path = system_folder + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (MayDelete(name, path)) DeleteFileW(path.c_str());
  }

  // An uninstallation leaves no new folder behind.
  const std::wstring update_folder = GetAppDataFolder(L"KestrovaneUpdate", false);
  if (!update_folder.empty()) {
    const std::wstring decisions = update_folder + L"\\VersionOperate.xml";
    if (_waccess(decisions.c_str(), 0) == 0) DeleteFileW(decisions.c_str());
  }

  g_Commfunc.KillProcess(L"Warden.exe");
  const wchar_t* run_key = g_Commfunc.IsWow64() ? L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
                                                : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  HKEY run = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, run_key, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
    RegDeleteValueW(run, L"Warden.exe");
    RegCloseKey(run);
  }

  g_Commfunc.KillProcess(L"Solvara.exe");

  g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, (ca + kCaThumbprints[1]).c_str());
  g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, (root + kRootThumbprints[1]).c_str());

  FreeTokenSetup();
  return FALSE;
}
