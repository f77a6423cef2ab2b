#include "CardSentry.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef DS_MODALFRAME
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#endif
#ifndef NIIF_INFO
#define NIIF_INFO 0x00000001
#endif
#ifndef WM_DEVICECHANGE
#define WM_DEVICECHANGE 0x0219
#endif

namespace {
// The texts, in code page 936 (the ANSI code page of the target machines).
// CA提示
constexpr char kTitle[] = "CA\xcc\xe1\xca\xbe";
// 您的证书已过期，请您与澜州CA联系更新您的证书!
constexpr char kExpired[] = "\xc4\xfa\xb5\xc4\xd6\xa4\xca\xe9\xd2\xd1\xb9\xfd\xc6\xda\xa3\xac\xc7\xeb\xc4\xfa\xd3\xeb\xc0\xbd\xd6\xdd" "CA\xc1\xaa\xcf\xb5\xb8\xfc\xd0\xc2\xc4\xfa\xb5\xc4\xd6\xa4\xca\xe9!";
// 数字证书已导入成功!
constexpr char kImported[] = "\xca\xfd\xd7\xd6\xd6\xa4\xca\xe9\xd2\xd1\xb5\xbc\xc8\xeb\xb3\xc9\xb9\xa6!";
// 您的证书还有%d天即将过期，请您在过期前与澜州CA联系更新您的证书!
constexpr char kDaysLeft[] = "\xc4\xfa\xb5\xc4\xd6\xa4\xca\xe9\xbb\xb9\xd3\xd0%d\xcc\xec\xbc\xb4\xbd\xab\xb9\xfd\xc6\xda\xa3\xac\xc7\xeb\xc4\xfa\xd4\xda\xb9\xfd\xc6\xda\xc7\xb0\xd3\xeb\xc0\xbd\xd6\xdd" "CA\xc1\xaa\xcf\xb5\xb8\xfc\xd0\xc2\xc4\xfa\xb5\xc4\xd6\xa4\xca\xe9!";
// 数字证书已拔除，谢谢您的使用!
constexpr char kWithdrawn[] = "\xca\xfd\xd7\xd6\xd6\xa4\xca\xe9\xd2\xd1\xb0\xce\xb3\xfd\xa3\xac\xd0\xbb\xd0\xbb\xc4\xfa\xb5\xc4\xca\xb9\xd3\xc3!";
// CSP工具v1.0
constexpr char kAboutText[] = "CSP\xb9\xa4\xbe\xdfv1.0";
// 关于
constexpr char kAboutTitle[] = "\xb9\xd8\xd3\xda";
// 关于 CardSentry(&A)... (string 101)
constexpr char kSysAboutText[] = "\xb9\xd8\xd3\xda CardSentry(&A)...";
constexpr char kCfca[] = "CIDC Cryptographic Service Provider For CFCA v1.0";
constexpr char kJit[] = "CIDC Cryptographic Service Provider For JIT v1.0";
constexpr char kProviderRoot[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
constexpr size_t kMaxWindows = 2048;

using RegisterFn = int (*)(HWND, int);
using UnregisterFn = int (*)();
using IsDeviceFn = int (*)(const char*);
using GetReadersFn = HD_READER_LIST* (*)(int*, int);
using DestroyReadersFn = int (*)(HD_READER_LIST*);
using AddCertFn = int (*)(int, const char*, int, int, int, int, int);
using DelCertFn = int (*)(int, const char*, int, int);

// The vendor's libraries and their functions: one set per process.
struct Vendor {
  HMODULE ifd = nullptr, cos = nullptr;
  RegisterFn reg = nullptr;
  UnregisterFn unreg = nullptr;
  IsDeviceFn is_device = nullptr;
  GetReadersFn readers = nullptr;
  DestroyReadersFn destroy = nullptr;
  AddCertFn add = nullptr;
  DelCertFn del = nullptr;
} g_vendor;

std::vector<HWND> g_windows;

template <class F>
F resolve(HMODULE m, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(m, name));
}

std::string ansi(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

BOOL CALLBACK collect_visible(HWND h, LPARAM) {
  if (g_windows.size() >= kMaxWindows) return FALSE;
  if (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) g_windows.push_back(h);
  return TRUE;
}
}  // namespace

void RegisterCardSentryTemplates() {
  host::mfc::DialogTemplate t;
  t.caption = L"CardSentry";
  t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
  t.ex_style = WS_EX_APPWINDOW;
  t.cx = 1;  // the window is hidden at once: a sliver, never a box on the desktop
  t.cy = 0;
  host::mfc::register_template(CardSentry::IDD, t);
}

BEGIN_MESSAGE_MAP(CardSentry, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_COMMAND(CardSentry::kCmdAdminTool, &CardSentry::OnAdminTool)
ON_COMMAND(CardSentry::kCmdAbout, &CardSentry::OnAbout)
ON_MESSAGE(CardSentry::kTrayMessage, &CardSentry::OnTrayNotification)
ON_MESSAGE(WM_MENUCLICK, &CardSentry::OnMenuClick)
ON_MESSAGE(WM_DEVICECHANGE, &CardSentry::OnDeviceChangeMessage)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CardSentry::CardSentry(CWnd* parent) : CDialog(IDD, parent), m_hIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(kIconId))) {}

CardSentry::~CardSentry() { ReleaseVendor(); }

bool CardSentry::vendor_loaded() { return g_vendor.ifd != nullptr && g_vendor.cos != nullptr; }

bool CardSentry::LoadVendor() {
  if (!g_vendor.ifd) g_vendor.ifd = LoadLibraryA("GP_IFD_JIT.dll");
  if (g_vendor.ifd) {
    g_vendor.reg = resolve<RegisterFn>(g_vendor.ifd, "HD_RegisterCardNotification");
    g_vendor.unreg = resolve<UnregisterFn>(g_vendor.ifd, "HD_UnregisterCardNotification");
    g_vendor.is_device = resolve<IsDeviceFn>(g_vendor.ifd, "HD_IsHDDevice");
    g_vendor.readers = resolve<GetReadersFn>(g_vendor.ifd, "HD_GetReaderList");
    g_vendor.destroy = resolve<DestroyReadersFn>(g_vendor.ifd, "HD_DestroyReaderList");
  }
  if (!g_vendor.cos) g_vendor.cos = LoadLibraryA("GP_COS_JIT.dll");
  if (g_vendor.cos) {
    g_vendor.add = resolve<AddCertFn>(g_vendor.cos, "HD_AddCertToIE");
    g_vendor.del = resolve<DelCertFn>(g_vendor.cos, "HD_DelCertFrIE");
  }
  const bool complete = g_vendor.ifd && g_vendor.cos && g_vendor.reg && g_vendor.unreg && g_vendor.is_device &&
                        g_vendor.readers && g_vendor.destroy && g_vendor.add && g_vendor.del;
  if (!complete) {
    // Without every function nothing is registered: the program stays, hidden.
    if (g_vendor.ifd) FreeLibrary(g_vendor.ifd);
    if (g_vendor.cos) FreeLibrary(g_vendor.cos);
    g_vendor = Vendor{};
  }
  return complete;
}

void CardSentry::ReleaseVendor() {
  if (g_vendor.ifd) {
    if (g_vendor.unreg) g_vendor.unreg();
    FreeLibrary(g_vendor.ifd);
  }
  if (g_vendor.cos) FreeLibrary(g_vendor.cos);
  g_vendor = Vendor{};
}

BOOL CardSentry::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* menu = GetSystemMenu(FALSE); menu && kSysAboutText[0]) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kSysAbout, kSysAboutText);
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // A tool window has no taskbar button; the minimise hides it again at once.
  ShowWindow(SW_HIDE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  ShowWindow(SW_SHOWNORMAL);
  PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);

  if (!LoadVendor()) return TRUE;
  if (!g_vendor.reg(m_hWnd, 0)) {
    ReleaseVendor();
    return TRUE;
  }
  PurgeProviderEntries(kCfca);
  PurgeProviderEntries(kJit);
  const int listed = RegisterPresentReaders();
  m_tray.Create(this, kTrayMessage, "", m_hIcon, kTrayMenuId);
  if (listed == 0) m_tray.Hide();
  return TRUE;
}

int CardSentry::RegisterPresentReaders() {
  int count = 0;
  HD_READER_LIST* list = g_vendor.readers(&count, 0);
  if (!list) return 0;
  const int n = list->names ? list->count : 0;
  for (int i = 0; i < n; ++i) g_vendor.add(0, list->names[i], 0, 0, 0, 0, 0);
  g_vendor.destroy(list);
  return n;
}

void CardSentry::Balloon(const char* text) { m_tray.ShowBalloon(text, kTitle, 1000, NIIF_INFO); }

LRESULT CardSentry::OnDeviceChangeMessage(WPARAM w, LPARAM l) {
  return OnDeviceChange(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
}

BOOL CardSentry::OnDeviceChange(UINT event, DWORD_PTR data) {
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !vendor_loaded()) return TRUE;
  const std::string name = ansi(reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name);
  if (event == DBT_DEVICEARRIVAL) {
    if (!g_vendor.is_device(name.c_str())) return TRUE;
    m_tray.Show();
    const int rc = g_vendor.add(0, name.c_str(), 0, 0, 0, 0, 0);
    if (rc == -10) {
      Balloon(kExpired);
    } else if (rc == 0) {
      Balloon(kImported);
    } else if (rc > 0) {
      char text[512];
      std::snprintf(text, sizeof text, kDaysLeft, rc);
      Balloon(text);
    }
  } else if (event == DBT_DEVICEREMOVECOMPLETE) {
    if (!g_vendor.is_device(name.c_str())) return TRUE;
    g_vendor.del(0, name.c_str(), 0, 1);
    PurgeProviderEntries(kCfca);
    ClearCaches();
    if (GetOsCode() == 6) CloseIeWindows();
    Balloon(kWithdrawn);
    // The box's loop keeps serving this window: further arrivals and
    // withdrawals are handled while it is open.
    MessageBoxA(nullptr, kWithdrawn, kTitle, MB_ICONINFORMATION);
    if (!vendor_loaded()) return TRUE;
    if (RegisterPresentReaders() > 0)
      m_tray.Show();
    else
      m_tray.Hide();
  }
  return TRUE;
}

int CardSentry::PurgeProviderEntries(const char* provider) {
  const std::string key = std::string(kProviderRoot) + provider;
  for (int round = 0; round < 10; ++round) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 0;
    wchar_t name[256] = {0};
    DWORD size = 256;
    LSTATUS rc = RegEnumKeyExW(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS && g_vendor.del) g_vendor.del(0, ansi(name).c_str(), 0, 0);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return 0;
  }
  return 1;
}

void CardSentry::ClearCaches() {
  if (HMODULE schannel = LoadLibraryA("Schannel.dll")) {
    using EmptyFn = BOOL (*)(void*, DWORD);
    if (auto empty = resolve<EmptyFn>(schannel, "SslEmptyCacheA")) empty(nullptr, 0);
    FreeLibrary(schannel);
  }
  if (HMODULE wininet = LoadLibraryA("wininet.dll")) {
    using IncrementFn = BOOL (*)(DWORD);
    if (auto increment = resolve<IncrementFn>(wininet, "IncrementUrlCacheHeaderData")) increment(14);
    FreeLibrary(wininet);
  }
}

int CardSentry::GetOsCode() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) return 0;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (v.dwMajorVersion == 4 && v.dwMinorVersion == 0) return 2;
    if (v.dwMajorVersion == 4 && v.dwMinorVersion == 10) return 3;
    if (v.dwMajorVersion == 4 && v.dwMinorVersion == 90) return 4;
    return 0;
  }
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  if (v.dwMajorVersion == 3) return 1;
  if (v.dwMajorVersion == 4) return 5;
  if (v.dwMajorVersion == 5)
    return v.dwMinorVersion == 0 ? 6 : v.dwMinorVersion == 1 ? 7 : v.dwMinorVersion == 2 ? 8 : 0;
  if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) return 9;
  return 0;
}

void CardSentry::CloseIeWindows() {
  g_windows.clear();
  EnumWindows(collect_visible, 0);
  for (HWND h : g_windows) {
    wchar_t cls[64] = {0};
    if (GetClassNameW(h, cls, 64) && lstrcmpW(cls, L"IEFrame") == 0) ::PostMessageW(h, WM_CLOSE, 0, 0);
  }
}

void CardSentry::OnAdminTool() {
  char folder[MAX_PATH] = {0};
  if (!GetSystemDirectoryA(folder, MAX_PATH)) return;
  using IsWow64Fn = BOOL (*)(HANDLE, PBOOL);
  BOOL wow64 = FALSE;
  if (auto fn = resolve<IsWow64Fn>(GetModuleHandleW(L"kernel32"), "IsWow64Process")) fn(GetCurrentProcess(), &wow64);
  std::string path(folder);
  if (wow64 && path.size() >= 8) path.replace(path.size() - 8, 8, "syswow64");
  path += "\\GP_ADM_JIT.exe";
  SHELLEXECUTEINFOA run{};
  run.cbSize = sizeof run;
  run.hwnd = m_hWnd;
  run.lpVerb = "open";
  run.lpFile = path.c_str();
  run.lpParameters = "";
  run.nShow = SW_SHOWNORMAL;
  ShellExecuteExA(&run);
}

void CardSentry::OnAbout() { MessageBox(kAboutText, kAboutTitle, MB_ICONINFORMATION); }

LRESULT CardSentry::OnTrayNotification(WPARAM w, LPARAM l) { return m_tray.OnTrayNotification(w, l); }

LRESULT CardSentry::OnMenuClick(WPARAM w, LPARAM l) { return m_tray.OnMenuClick(w, l); }

void CardSentry::OnSysCommand(UINT id, LPARAM l) {
  if ((id & 0xFFF0) == SC_MINIMIZE || (id & 0xFFF0) == SC_MAXIMIZE) {
    ShowWindow(SW_HIDE);
    return;
  }
  CDialog::OnSysCommand(id, l);
}

void CardSentry::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    CRect rect;
    GetClientRect(&rect);
    dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CardSentry::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CardSentry::OnDestroy() {
  ReleaseVendor();
  m_tray.Delete();
  CDialog::OnDestroy();
}

BOOL CardSentryApp::InitInstance() {
  AfxEnableControlContainer();
  const std::string line = GetCommandLineA();
  if (line.size() >= 2) {
    const std::string tail = line.substr(line.size() - 2);
    if (tail == "-u" || tail == "-U") {
      if (HWND running = FindWindowW(L"#32770", L"CardSentry")) ::SendMessageW(running, WM_CLOSE, 0, 0);
      return FALSE;
    }
  }
  if (HANDLE other = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "CardSentrySrvClass")) {
    CloseHandle(other);
    return FALSE;
  }
  m_mutex = CreateMutexA(nullptr, TRUE, "CardSentrySrvClass");
  RegisterCardSentryTemplates();
  CardSentry dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
