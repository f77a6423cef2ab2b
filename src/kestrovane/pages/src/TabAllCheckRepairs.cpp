// The repairing steps of the one-click check: the NetONEX signing package,
// the automatic loading of the login controls, the local certificate service
// and the certificate-change control. They run on the user-interface thread
// while the main window handles their messages.
#include <windows.h>

#include <objbase.h>

#include <memory>

#include "CUser.h"
#include "CaughtText.h"
#include "Commfunc.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "RegKey.h"
#include "FirefoxAddonInstaller.h"
#include "TabCheckPages.h"

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

const wchar_t kNetonexProduct[] = L"Software\\Microsoft\\Installer\\Products\\F7247DF2C4F04434EB7E1818F34FB75B";
const wchar_t kStats[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\";

const wchar_t* const kLoginControls[] = {
    L"{5C457383-C43E-4F0F-BACD-8CAD3CE597C5}", L"{9731C1B2-DEAD-4481-ACFF-2BBC46D9E668}",
    L"{5CFC9864-E612-41D0-B564-F7872562F5D7}", L"{F11BC838-0D56-47F4-8984-99325F03B6BB}",
    L"{13BAEB81-CE23-40EE-911A-04550079D820}", L"{DB61A0CF-C62F-454F-AA74-9235C8A08EDB}",
    L"{4C09916C-F86B-4CB2-B563-80B7A2B4FE21}", L"{EC336339-69E2-411A-8DE3-7FF7798F8307}",
    L"{F2767278-7188-472A-A4D8-F643850B77B3}", L"{E0AD13C7-DFC4-4B95-B57D-63314F192FE6}",
    L"{A996E48C-D3DC-4244-89F7-AFA33EC60679}", L"{0DC9CA0C-ED42-4C87-A335-1B0BD043FC70}",
};

const wchar_t* const kSkfEnrollFiles[] = {L"atl90.dll", L"CSPImpSkfInterFace.dll", L"Microsoft.VC90.ATL.manifest",
                                          L"SKFEnroll.dll"};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Runs a program as the shell's "open" does and waits for it (a minute at
// most): its exit code, or -1 when it did not start or did not end.
long RunHidden(const wchar_t* program, const std::wstring& args) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program;
  info.lpParameters = args.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(info.hProcess, &code))
    code = static_cast<DWORD>(-1);
  CloseHandle(info.hProcess);
  return static_cast<long>(code);
}

std::wstring SkfEnrollInstalledDir() {
  wchar_t windows[100] = {0};
  GetWindowsDirectoryW(windows, 100);
  return std::wstring(windows) + L"\\Koal\\SKFEnroll";
}

// Owns one registry key handle.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// The sub-key `name` below `held` (path `path` from HKCU): opened when it
// exists under any case, else created. False when neither works.
bool OpenOrCreate(Key* held, std::wstring* path, const std::wstring& name, bool* created) {
  bool found = false;
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD len = 256;
    if (RegEnumKeyExW(held->h, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (lstrcmpiW(sub, name.c_str()) == 0) {
      found = true;
      break;
    }
  }
  HKEY next = nullptr;
  if (found) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (*path + L"\\" + name).c_str(), 0, KEY_ALL_ACCESS, &next) != ERROR_SUCCESS)
      return false;
  } else {
    if (RegCreateKeyExW(held->h, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &next,
                        nullptr) != ERROR_SUCCESS)
      return false;
    *created = true;
  }
  RegCloseKey(held->h);
  held->h = next;
  *path += L"\\" + name;
  return true;
}

}  // namespace

// --- NetONEX ---------------------------------------------------------------

int CTabAllCheck::AddNetonexItem() {
  if (!m_pList) return -1;
  int result;
  try {
    result = CheckNetonex();
  } catch (...) {
    LOG(ERROR) << "NetONEX repair failed: " << kova::CaughtText();
    result = -4;
  }
  const wchar_t* text = result == 0    ? L"正常"
                        : result == 1  ? L"修复成功，请重启浏览器"
                        : result == -1 ? L"失败，文件丢失请重装柯斯翎"
                                       : L"失败，检测出现异常请重试";
  if (!AddItemRow(L"浏览器签名控件检测", L"btnSet", text, result != 0)) return -1;
  if (result != 0) ++m_abnormal;
  if (result == 1) ++m_repaired;
  return 0;
}

int CTabAllCheck::CheckNetonex() {
  RegKey product;
  if (product.OpenCurrentUser(kNetonexProduct) != ERROR_SUCCESS) return RequestNetonexInstall();
  if (!Exists(L"C:\\Program Files (x86)\\SYAN\\npNetONE\\npNetONE.dll") &&
      !Exists(L"C:\\Program Files\\SYAN\\npNetONE\\npNetONE.dll"))
    return RequestNetonexInstall();
  const bool libraries = g_Commfunc.IsWow64() ? Exists(L"C:\\Windows\\SysWOW64\\NetONEX.dll") &&
                                                    Exists(L"C:\\Windows\\SysWOW64\\NetONEX64.dll")
                                              : Exists(L"C:\\Windows\\system32\\NetONEX.dll");
  return libraries ? 0 : RequestNetonexInstall();
}

int CTabAllCheck::RequestNetonexInstall() {
  if (!Exists(ProgramFolder() + L"conf\\netonex.msi")) return -1;
  Post(WM_KOVA_INSTALL_NETONEX);
  return 1;
}

void CTabAllCheck::InstallNetonex() {
  const std::wstring package = ProgramFolder() + L"conf\\netonex.msi";
  if (!Exists(package)) return;
  // What the shell's "open" of a package runs, with the package as one argument.
  ShellExecuteW(nullptr, L"open", L"msiexec.exe", (L"/i " + Quoted(package) + L" /qn").c_str(), nullptr, SW_HIDE);
}

// --- control auto-load --------------------------------------------------------

void CTabAllCheck::AddControlAutoLoadItem() {
  bool repaired = false;
  for (const wchar_t* clsid : kLoginControls) {
    bool created = false;
    if (EnsureAddonAllowed(clsid, &created) && created) repaired = true;
  }
  if (!AddItemRow(L"CA登录控件自动加载检测", L"btnSet", repaired ? L"已修复" : L"正常", repaired)) return;
  if (repaired) {
    ++m_abnormal;
    ++m_repaired;
    m_browserChanged = true;
  }
}

bool CTabAllCheck::EnsureAddonAllowed(std::wstring clsid, bool* created) {
  *created = false;
  std::wstring path = std::wstring(kStats) + clsid;
  Key held;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &held.h) != ERROR_SUCCESS) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &held.h, nullptr) != ERROR_SUCCESS)
      return false;
    *created = true;
  }
  if (!OpenOrCreate(&held, &path, L"iexplore", created) || !OpenOrCreate(&held, &path, L"AllowedDomains", created))
    return false;
  // The controls are allowed on the authority's own sites (the trusted-site
  // list of this check), not on every site.
  const std::wstring allowed = path;
  for (const std::string& domain : TrustedDomains()) {
    if (domain.empty()) continue;
    CUser u;
    Key site;
    std::wstring site_path = allowed;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, allowed.c_str(), 0, KEY_ALL_ACCESS, &site.h) != ERROR_SUCCESS) return false;
    if (!OpenOrCreate(&site, &site_path, u.StrToWStr(domain), created)) return false;
  }
  return true;
}

// --- Solvara --------------------------------------------------------------------

void CTabAllCheck::AddSolvaraItem() {
  int state = 0;
  if (g_Commfunc.GetProcessIdByName(L"Solvara.exe") == 0) {
    const std::wstring program = ProgramFolder() + L"Solvara\\Solvara.exe";
    if (!Exists(program)) {
      state = -1;
    } else {
      ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_HIDE);
      state = 1;
    }
  }
  if (!m_pList) return;
  const wchar_t* text = state == 0 ? L"正常" : state == 1 ? L"已修复" : L"修复失败，请重试";
  if (AddItemRow(L"Solvara检测", L"btnSet", text, state != 0)) {
    if (state != 0) {
      ++m_abnormal;
      m_browserChanged = true;
    }
    if (state == 1) ++m_repaired;
  }
  const CString port = GetSolvaraPort();
  if (!port.IsEmpty()) AddItemRow(L"Solvara通讯端口号", L"btnSet", port.GetString(), false);
}

CString CTabAllCheck::GetSolvaraPort() {
  RegKey key;
  if (key.OpenCurrentUser(L"SOFTWARE\\KOVA\\Solvara") != ERROR_SUCCESS) return CString();
  const DWORD port = key.QueryDword(L"HTTP Port");
  if (port == 0) return CString();
  return CString(std::to_wstring(port).c_str());
}

// --- certificate-change control ---------------------------------------------

void CTabAllCheck::AddCertChangeCtrlItem() {
  int state = 0;
  if (!(CheckSkfEnrollFiles() && CheckSkfEnrollRegistered() && CheckKoalCsp())) state = RepairSkfEnroll() ? 1 : 2;
  if (!m_pList) return;
  const wchar_t* text = state == 0 ? L"正常" : state == 1 ? L"已修复" : L"修复失败，请重新安装柯斯翎";
  if (!AddItemRow(L"换证控件检测", L"btnSet", text, state != 0)) return;
  if (state != 0) {
    ++m_abnormal;
    m_browserChanged = true;
  }
  if (state == 1) ++m_repaired;
}

bool CTabAllCheck::CheckSkfEnrollFiles() {
  const std::wstring installed = SkfEnrollInstalledDir(), shipped = ProgramFolder() + L"control\\SKFEnroll";
  for (const wchar_t* f : kSkfEnrollFiles)
    if (!IsSameSkfEnrollFile(f, installed, shipped)) return false;
  return true;
}

bool CTabAllCheck::IsSameSkfEnrollFile(const std::wstring& name, const std::wstring& installed,
                                       const std::wstring& shipped) {
  const std::wstring a = installed + L"\\" + name;
  if (!Exists(a)) return false;
  CUser u;
  return u.GetFileLength(a) == u.GetFileLength(shipped + L"\\" + name);
}

bool CTabAllCheck::CheckSkfEnrollRegistered() { return IsProgIdRegistered(L"SKFEnroll.SKFEnrollCtrl.1") == 0; }

long CTabAllCheck::IsProgIdRegistered(const std::wstring& progid) {
  if (progid.size() < 2) return -1;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progid.c_str(), &clsid))) return static_cast<long>(0xE0010302);
  wchar_t guid[64] = {0};
  StringFromGUID2(clsid, guid, 64);
  RegKey key;
  if (key.OpenClassesRoot((std::wstring(L"CLSID\\") + guid + L"\\InprocServer32").c_str()) != ERROR_SUCCESS)
    return static_cast<long>(0xE0010050);
  const std::wstring file = key.QueryString(L"");
  WIN32_FIND_DATAW data;
  HANDLE h = file.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(file.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return static_cast<long>(0xE0010303);
  FindClose(h);
  return 0;
}

bool CTabAllCheck::CheckKoalCsp() {
  RegKey key;
  return key.OpenLocalMachine(L"Software\\koal\\Cryptography\\Defaults\\Provider\\KOAL CSP") == ERROR_SUCCESS;
}

bool CTabAllCheck::StageSkfEnrollFile(const std::wstring& name, const std::wstring& staging,
                                      const std::wstring& source) {
  const std::wstring target = staging + L"\\" + name;
  if (!Exists(target)) {
    MoveFileW((source + L"\\" + name).c_str(), target.c_str());
    Sleep(100);
  }
  return Exists(target);
}

bool CTabAllCheck::RepairSkfEnroll() {
  const std::wstring installed = SkfEnrollInstalledDir();
  const std::wstring staging = ProgramFolder() + L"control\\SKFEnroll", source = ProgramFolder() + L"control";
  if (!Exists(staging)) CreateDirectoryW(staging.c_str(), nullptr);
  for (const wchar_t* f :
       {L"SKFEnroll.inf", L"atl90.dll", L"CSPImpSkfInterFace.dll", L"Microsoft.VC90.ATL.manifest", L"SKFEnroll.dll"})
    if (!StageSkfEnrollFile(f, staging, source)) return false;
  // Each step waits for its program: the library must be in place before it
  // is registered, and "repaired" means that the class is registered.
  const std::wstring inf_args =
      L"setupapi,InstallHinfSection DefaultInstall 132 " + Quoted(staging + L"\\SKFEnroll.inf");
  if (RunHidden(L"rundll32.exe", inf_args) < 0) return false;
  const std::wstring dll = installed + L"\\SKFEnroll.dll";
  if (!Exists(dll)) return false;
  return RunHidden(L"regsvr32.exe", Quoted(dll) + L" /s") == 0 && CheckSkfEnrollRegistered();
}

// --- Firefox ---------------------------------------------------------------------

int CTabAllCheck::AddFirefoxItem() {
  if (!m_pList) return -1;
  DuiLib::CButtonUI* button = AddItemRow(L"火狐浏览器检测FireIE组件检测", L"btnSet", L"  ", false);
  if (!button) return -1;
  int result;
  try {
    result = InstallFirefoxAddon();
  } catch (...) {
    LOG(ERROR) << "Firefox add-on install failed: " << kova::CaughtText();
    result = -4;
  }
  const wchar_t* text = L"正常";
  if (result == 0 && g_Commfunc.GetProcessIdByName(L"firefox.exe") != 0) {
    result = -5;
    text = L"失败，请关闭火狐浏览器，并重新检测";
  } else if (result == -1) {
    text = L"失败，文件丢失请重装柯斯翎";
  } else if (result == -2) {
    text = L"失败，文件解压失败请重试";
  } else if (result == -4) {
    text = L"失败，检测出现异常请重试";
  }
  button->SetText(text);
  button->SetEnabled(result < 0);
  if (result < 0) ++m_abnormal;
  return 0;
}

int CTabAllCheck::InstallFirefoxAddon() {
  const std::wstring package = ProgramFolder() + L"conf\\firefox.xpi";
  if (!Exists(package)) return -1;
  auto installer = std::make_unique<FirefoxAddonInstaller>();
  return installer->Install(package.c_str()) ? 0 : -2;
}
