// CKey: a key model's configuration, the installer engine and the package
// downloads that every driver class shares.
#include "Key.h"

#include <shellapi.h>
#include <winver.h>

#include <cwctype>
#include <memory>

#include "CUser.h"
#include "Commfunc.h"
#include "KovaLogging.h"
#include "Md5.h"
#include "PackageCheck.h"
#include "ProgramFolder.h"
#include "RegKey.h"

namespace {

constexpr int kTextSize = 1000;
// The installer gets 30 looks, 500 ms apart, before it is ended.
constexpr int kInstallerPolls = 30;
constexpr DWORD kPollMs = 500;
// A package that is still empty after this many seconds is given up.
constexpr int kFillWaitSteps = 10;

struct SectionRow {
  const wchar_t* id;
  const wchar_t* section;
};

const SectionRow kDriverCfgSections[] = {
    {L"vid_04b4&pid_2011", L"YYDriverConfig"},     {L"vid_04b4&pid_0822", L"YYWSTDriverConfig"},
    {L"vid_04b4&pid_1220", L"YYSM2DriverConfig"},  {L"vid_096e&pid_0702", L"FT3003DriverConfig"},
    {L"vid_096e&pid_0305", L"FT2000DriverConfig"}, {L"vid_0000&pid_0000", L"FTWSTDriverConfig"},
    {L"vid_8829&pid_0013", L"DMDriverConfig"},     {L"vid_8829&pid_4001", L"DMSM2DriverConfig"},
    {L"vid_8829&pid_0010", L"DMP10DriverConfig"},  {L"vid_5448&pid_0003", L"HTEXDriverConfig"},
    {L"vid_5448&pid_0004", L"HTEXDriverConfig"},   {L"vid_5448&pid_0405", L"HTWSTDriverConfig"},
    {L"vid_d1a1&pid_2291", L"ZCDriverConfig"},     {L"vid_1ea8&pid_c001", L"WDCDriverConfig"},
    {L"vid_465a&pid_0600", L"ZFDriverConfig"},     {L"vid_2734&pid_2306", L"XADriverConfig"},
    {L"vid_1677&pid_0107", L"HDDriverConfig"},     {L"vid_055c&pid_e618", L"LMDriverConfig"},
};

const SectionRow kKeyPropSections[] = {
    {L"vid_04b4&pid_2011", L"KOVA_YY_KEY_PROP"},     {L"vid_04b4&pid_0822", L"KOVA_YY_WST_KEY_PROP"},
    {L"vid_04b4&pid_1220", L"KOVA_YY_EX_KEY_PROP"},  {L"vid_096e&pid_0702", L"KOVA_FT_KEY_PROP"},
    {L"vid_0000&pid_0000", L"KOVA_HD_FT_KEY_PROP"},  {L"vid_096e&pid_0305", L"KOVA_FT_P_KEY_PROP"},
    {L"vid_8829&pid_0013", L"KOVA_DM_KEY_PROP"},     {L"vid_8829&pid_4001", L"KOVA_DM_SM2_KEY_PROP"},
    {L"vid_8829&pid_0010", L"KOVA_DM_KEY_PROP"},     {L"vid_5448&pid_0003", L"KOVA_HT_KEY_PROP"},
    {L"vid_5448&pid_0004", L"KOVA_HT_KEY_PROP"},     {L"vid_5448&pid_0405", L"KOVA_HT_HS_KEY_PROP"},
    {L"vid_d1a1&pid_2291", L"KOVA_ZC_KEY_PROP"},     {L"vid_1ea8&pid_c001", L"KOVA_WDC_KEY_PROP"},
    {L"vid_465a&pid_0600", L"KOVA_ZF_KEY_PROP"},     {L"vid_2734&pid_2306", L"KOVA_XA_KEY_PROP"},
    {L"vid_1677&pid_0107", L"KOVA_HD_KEY_PROP"},     {L"vid_163c&pid_0620", L"KOVA_WQ_KEY_PROP"},
    {L"vid_055c&pid_e618", L"KOVA_LM_GM3000_KEY_PROP"},
};

template <std::size_t N>
CStringW find_section(const SectionRow (&rows)[N], const CStringW& devId) {
  for (const SectionRow& r : rows)
    if (devId.Find(r.id) >= 0) return r.section;
  return L"KOVA_NULL_KEY_PROP";
}

// A text key: the default "Error" of an absent key is a value, an empty value is missing.
bool read_text(const CStringW& file, const CStringW& section, const wchar_t* key, CStringW* out) {
  wchar_t buffer[kTextSize] = {0};
  GetPrivateProfileStringW(section.GetString(), key, L"Error", buffer, kTextSize, file.GetString());
  *out = buffer;
  return !out->IsEmpty();
}

void write_int(const CStringW& file, const CStringW& section, const wchar_t* key, int value) {
  CStringW text;
  text.Format(L"%d", value);
  WritePrivateProfileStringW(section.GetString(), key, text.GetString(), file.GetString());
}

bool exists(const CStringW& path) { return GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES; }

LONGLONG file_size(const CStringW& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.GetString(), &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FindClose(find);
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string narrow(const CStringW& text) {
  CUser u;
  return u.WStrToStr(text.GetString());
}

// Lower case, "/" as "\", no trailing "\": two spellings of one folder compare equal.
CStringW folder_key(CStringW path) {
  path.Replace(L'/', L'\\');
  path.MakeLower();
  while (path.GetLength() > 0 && path[path.GetLength() - 1] == L'\\') path = path.Left(path.GetLength() - 1);
  return path;
}

bool is_same_or_below(const CStringW& path, const CStringW& folder) {
  CStringW p = folder_key(path), f = folder_key(folder);
  return p == f || (p.GetLength() > f.GetLength() && p.Left(f.GetLength()) == f && p[f.GetLength()] == L'\\');
}

// The number of components of a registry path; -1 for "." or "..".
int key_depth(const CStringW& path) {
  int parts = 0;
  CStringW rest = path;
  rest.Replace(L'/', L'\\');
  for (int start = 0; start < rest.GetLength();) {
    int cut = rest.Find(L'\\', start);
    if (cut < 0) cut = rest.GetLength();
    CStringW part = rest.Mid(start, cut - start);
    if (part == L".." || part == L".") return -1;
    if (!part.IsEmpty()) ++parts;
    start = cut + 1;
  }
  return parts;
}

// A key that may go with all its sub-keys: a vendor's own, below a hive's
// first level, and neither one of the branches every program shares nor a key
// above one.
bool is_deletable_key(const CStringW& path) {
  static const wchar_t* const kShared[] = {
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
      L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider",
      L"SOFTWARE\\Microsoft\\SystemCertificates",
      L"SOFTWARE\\Classes\\CLSID",
      L"SOFTWARE\\Policies",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider",
      L"SOFTWARE\\WOW6432Node\\Classes\\CLSID",
      L"SYSTEM\\CurrentControlSet\\Services",
      L"SYSTEM\\CurrentControlSet\\Control",
      L"SYSTEM\\CurrentControlSet\\Enum",
  };
  if (key_depth(path) < 2 || folder_key(path) == L"error") return false;
  for (const wchar_t* shared : kShared)
    if (is_same_or_below(shared, path)) return false;
  return true;
}

// Waits for a started program; its exit code, or -1 when it was still running
// after the polls and had to be ended.
long wait_for(HANDLE process, int polls) {
  for (int i = 0; i < polls; ++i) {
    if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 1;
      GetExitCodeProcess(process, &code);
      return static_cast<long>(code);
    }
  }
  LOG(INFO) << "g_Commfunc.KillProcess--------";
  TerminateProcess(process, 4);
  WaitForSingleObject(process, 5000);
  return -1;
}

struct ProcessHandle {
  HANDLE h = nullptr;
  ~ProcessHandle() {
    if (h) CloseHandle(h);
  }
};

// Starts a program with the shell's "open" verb; null when it could not be started.
HANDLE start(const CStringW& path, const wchar_t* parameters, int show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.GetString();
  info.lpParameters = parameters;
  info.nShow = show;
  if (!ShellExecuteExW(&info)) return nullptr;
  return info.hProcess;
}

}  // namespace

bool IsPlainFileName(const CStringW& name) {
  if (name.IsEmpty() || name == L"." || name == L"..") return false;
  if (name.Find(L"..") >= 0) return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    wchar_t c = name[i];
    if (c == L'\\' || c == L'/' || c == L':' || c < 0x20) return false;
  }
  return true;
}

CKey::CKey() {
  m_programDir = ProgramFolder().c_str();
  LoadWebLink();
}

CKey::~CKey() {
  delete m_http;
  if (m_webLink) FreeLibrary(m_webLink);
}

void CKey::LoadWebLink() {
  m_webLink = LoadLibraryW(L"WebLink.dll");
  if (!m_webLink) return;
  auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(m_webLink, "GetKovaHttp"));
  if (factory) m_http = factory();
}

CStringW CKey::SystemDir() { return g_Commfunc.GetSystemDir() + L"\\"; }

CStringW CKey::SystemDrive() {
  CStringW dir = SystemDir();
  int at = dir.Find(L":\\");
  return at < 0 ? CStringW(L"c:\\") : dir.Left(at + 2);
}

CStringW CKey::GetDriverCfgSection(const CStringW& devId) { return find_section(kDriverCfgSections, devId); }

CStringW CKey::GetKeyPropSection(const CStringW& devId) { return find_section(kKeyPropSections, devId); }

int CKey::ReadDriverCfgSection(const CStringW& section, TAG_DRV_CFG_INFO* record) {
  CStringW file = CfgPath();
  if (!read_text(file, section, L"CurrentVersion", &record->CurrentVersion)) return 0;
  if (!read_text(file, section, L"NewVersion", &record->NewVersion)) return 0;
  if (!read_text(file, section, L"LastVersion", &record->LastVersion)) return 0;
  if (!read_text(file, section, L"InstallPath", &record->InstallPath)) return 0;
  if (!read_text(file, section, L"InstallTime", &record->InstallTime)) return 0;
  int state = static_cast<int>(GetPrivateProfileIntW(section.GetString(), L"InstallState", 1000, file.GetString()));
  if (state == 1000) return 0;
  record->InstallState = state;
  if (!read_text(file, section, L"VersionList", &record->VersionList)) return 0;
  read_text(file, section, L"DriverName", &record->DriverName);
  record->VerId = static_cast<int>(GetPrivateProfileIntW(section.GetString(), L"VerId", 1000, file.GetString()));
  return 1;
}

int CKey::WriteDriverCfgSection(const CStringW& section, const TAG_DRV_CFG_INFO& record) {
  CStringW file = CfgPath();
  const wchar_t* s = section.GetString();
  write_int(file, section, L"InstallState", record.InstallState);
  WritePrivateProfileStringW(s, L"NewVersion", record.NewVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"CurrentVersion", record.CurrentVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"LastVersion", record.LastVersion.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"InstallPath", record.InstallPath.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"InstallTime", record.InstallTime.GetString(), file.GetString());
  WritePrivateProfileStringW(s, L"VersionList", record.VersionList.GetString(), file.GetString());
  write_int(file, section, L"VerId", record.VerId);
  return 1;
}

int CKey::SplitPipeList(const CStringW& value, std::list<CStringW>* list) {
  list->clear();
  CUser u;
  CStringW rest = u.StrToWStr(u.WStrToStr(value.GetString())).c_str();
  for (;;) {
    int bar = rest.Find(L'|');
    if (bar < 1) break;
    list->push_back(rest.Left(bar));
    rest = rest.Mid(bar + 1);
  }
  list->push_back(rest);
  return 1;
}

void CKey::ReadDrvCheckConfig(const CStringW& devId) {
  CStringW file = CheckPath(), section = GetKeyPropSection(devId), v;
  INSTALLFILE.clear();
  SYSTEMFILE.clear();
  if (read_text(file, section, L"INSTALLFILE", &v)) SplitPipeList(v, &INSTALLFILE);
  if (read_text(file, section, L"SYSTEMFILE", &v)) SplitPipeList(v, &SYSTEMFILE);
  if (read_text(file, section, L"PROCESSNAME", &v)) SplitPipeList(v, &PROCESSNAME);
  if (read_text(file, section, L"UNISTALLFILE", &v)) UNISTALLFILE = v;
  if (read_text(file, section, L"KEYLIST", &v)) SplitPipeList(v, &KEYLIST);
  if (read_text(file, section, L"MSUBKEY", &v)) MSUBKEY = v;
  if (read_text(file, section, L"MKEYVALUE", &v)) SplitPipeList(v, &MKEYVALUE);
  if (read_text(file, section, L"UNINSTALLFLIE", &v)) SplitPipeList(v, &UNINSTALLFLIE);
  if (read_text(file, section, L"FILEDIR", &v)) FILEDIR = v;
}

int CKey::LoadDriveKeyList(std::vector<TAG_KEY_DRV_INFO>* list) {
  return ReadDriveKeyConfig(list, m_programDir + L"conf\\drivekeyConfig.xml") != 0 ? 1 : 0;
}

int CKey::FindDriveKeyRecord(TAG_KEY_DRV_INFO* record, const CStringW& devId) {
  std::vector<TAG_KEY_DRV_INFO> list;
  LoadDriveKeyList(&list);
  for (const TAG_KEY_DRV_INFO& r : list) {
    if (r.PidVid == devId) {
      *record = r;
      return 1;
    }
  }
  return 0;
}

CStringW CKey::GetDriverInstallPath(const CStringW& devId) {
  CStringW file = CheckPath(), section = GetKeyPropSection(devId);
  CStringW primary, name;
  if (!read_text(file, section, L"PRIMARYKEY", &primary) || !read_text(file, section, L"PATHKEY", &name))
    return SystemDir();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, primary.GetString(), 0, KEY_READ, &key) != ERROR_SUCCESS) return SystemDir();
  // 127 characters, terminator included.
  wchar_t value[128] = {0};
  DWORD size = sizeof value, type = 0;
  LONG rc = RegQueryValueExW(key, name.GetString(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return SystemDir();
  value[127] = 0;
  CStringW result = value;
  if (devId == L"vid_096e&pid_0702" || devId == L"vid_096e&pid_0305" || devId == L"vid_0000&pid_0000" ||
      devId == L"vid_055c&pid_e618") {
    result += L"\\";
  } else {
    int cut = result.ReverseFind(L'\\');
    result = cut >= 0 ? result.Left(cut + 1) : CStringW();
    if (devId == L"vid_465a&pid_0600" || devId == L"vid_5448&pid_0003") result = SystemDir();
  }
  if (result.IsEmpty()) {
    CStringW probe, dir;
    read_text(file, section, L"FILE", &probe);
    read_text(file, section, L"FILEDIR", &dir);
    if (exists(SystemDrive() + probe)) result = SystemDrive() + dir;
  }
  return result;
}

int CKey::IsDriverInstalled(const CStringW& devId) {
  CStringW folder = GetDriverInstallPath(devId);
  if (folder.IsEmpty()) folder = SystemDir();
  ReadDrvCheckConfig(devId);
  if (INSTALLFILE.empty() && SYSTEMFILE.empty()) return 0;
  for (const CStringW& name : INSTALLFILE)
    if (!exists(folder + name)) return 0;
  CStringW system = SystemDir();
  for (const CStringW& name : SYSTEMFILE)
    if (!exists(system + name)) return 0;
  return 1;
}

CStringW CKey::GetFileVersionText(const CStringW& path) {
  DWORD size = GetFileVersionInfoSizeW(path.GetString(), nullptr);
  if (size == 0) return CStringW();
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block || !GetFileVersionInfoW(path.GetString(), 0, size, block.get())) return CStringW();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return CStringW();
  CStringW text;
  text.Format(L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
              HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}

int CKey::ExecInstallDriver(const CStringW& devId, TAG_KEY_DRV_INFO& record) {
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  // The folder is looked up when the program starts: before a first install
  // the registry does not name it yet.
  auto start_monitor = [&] {
    if (IsPlainFileName(record.ProcessName) && !g_Commfunc.IsProcessRunning(record.ProcessName))
      g_Commfunc.StartProcess(GetDriverInstallPath(devId) + record.ProcessName);
  };
  if (IsDriverInstalled(devId)) {
    start_monitor();
    return kTokenSetupAlreadyInstalled;
  }
  if (!IsPlainFileName(record.DriverName)) return kTokenSetupPackageMissing;
  CStringW package = m_programDir + L"drivers\\" + record.DriverName;
  if (!exists(package)) return kTokenSetupPackageMissing;

  g_Commfunc.Delay(devId.CompareNoCase(L"vid_5448&pid_0003") == 0 ? 5000 : 1000);
  bool plain = devId.CompareNoCase(L"vid_5448&pid_0405") == 0;
  ProcessHandle installer;
  installer.h = start(package, plain ? nullptr : L" /VERYSILENT /SP-", plain ? SW_SHOWNORMAL : SW_HIDE);
  if (!installer.h) {
    LOG(ERROR) << "Failed to start the driver package " << narrow(package);
    return kTokenSetupInstallerFailed;
  }
  long code = wait_for(installer.h, kInstallerPolls);
  if (code != 0) {
    LOG(ERROR) << "Driver package " << narrow(record.DriverName) << " failed: " << code;
    return kTokenSetupInstallerFailed;
  }
  start_monitor();
  return kTokenSetupDone;
}

int CKey::RemoveDriver(const CStringW& devId) {
  bool was_installed = IsDriverInstalled(devId) != 0;
  CStringW folder = GetDriverInstallPath(devId);
  ReadDrvCheckConfig(devId);
  CStringW system = SystemDir(), drive = SystemDrive();

  for (const CStringW& name : PROCESSNAME)
    if (IsPlainFileName(name) && name != L"Error") g_Commfunc.KillProcess(name);

  // The uninstaller runs to its end (or is ended after the installer's wait):
  // the clean-up below must not race with it.
  bool uninstaller_found = false, uninstaller_ok = false;
  if (IsPlainFileName(UNISTALLFILE)) {
    CStringW path = (folder.IsEmpty() ? drive + FILEDIR : folder) + UNISTALLFILE;
    if (exists(path)) {
      uninstaller_found = true;
      bool lm = !folder.IsEmpty() && devId.Find(L"vid_055c&pid_e618") >= 0;
      ProcessHandle uninstaller;
      uninstaller.h = start(path, lm ? L" / VERYSILENT / NORESTART" : nullptr, SW_HIDE);
      if (uninstaller.h) {
        long code = wait_for(uninstaller.h, kInstallerPolls);
        uninstaller_ok = code == 0;
        if (!uninstaller_ok) LOG(ERROR) << "Uninstaller " << narrow(path) << " failed: " << code;
      } else {
        LOG(ERROR) << "Failed to start the uninstaller " << narrow(path);
      }
      // What a failed uninstaller left is the vendor's to repair: removing
      // the rest under it would leave a driver that is neither there nor gone.
      if (!uninstaller_ok) return kTokenSetupUninstallFailed;
    }
  }

  for (const CStringW& key : KEYLIST)
    if (is_deletable_key(key)) g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, key);
  // Only the values named go from this key, so it may be a shared one.
  if (key_depth(MSUBKEY) >= 2 && folder_key(MSUBKEY) != L"error") {
    RegKey key;
    if (key.OpenLocalMachine(MSUBKEY.GetString()) == ERROR_SUCCESS)
      for (const CStringW& value : MKEYVALUE)
        if (!value.IsEmpty()) key.DeleteValue(value.GetString());
  }
  for (const CStringW& name : UNINSTALLFLIE) {
    if (!IsPlainFileName(name) || name == L"Error") continue;
    CStringW path = system + name;
    if (!exists(path) || DeleteFileW(path.GetString())) continue;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CStringW stamped;
    stamped.Format(L"%s%04d-%02d-%02d %02d-%02d-%02d", path.GetString(), now.wYear, now.wMonth, now.wDay, now.wHour,
                   now.wMinute, now.wSecond);
    MoveFileW(path.GetString(), stamped.GetString());
  }

  // Only the vendor's folder that the description names goes, and never a
  // folder that holds the system, a drive or this program.
  if (!FILEDIR.IsEmpty() && FILEDIR != L"Error" && !folder.IsEmpty() && exists(folder)) {
    CStringW listed = drive + FILEDIR;
    CStringW windows;
    {
      wchar_t buffer[MAX_PATH] = {0};
      GetWindowsDirectoryW(buffer, MAX_PATH);
      windows = buffer;
    }
    bool protected_folder = folder_key(folder).GetLength() <= 3 || is_same_or_below(system, folder) ||
                            is_same_or_below(m_programDir, folder) || is_same_or_below(windows, folder) ||
                            folder_key(listed).GetLength() <= 3;
    if (!protected_folder && is_same_or_below(folder, listed)) {
      CStringW target = folder;
      while (target.GetLength() > 0 && target[target.GetLength() - 1] == L'\\')
        target = target.Left(target.GetLength() - 1);
      g_Commfunc.DeleteDirectory(target);
    }
  }

  if (IsDriverInstalled(devId)) return kTokenSetupUninstallFailed;
  if (!was_installed) return uninstaller_found && !uninstaller_ok ? kTokenSetupUninstallFailed : kTokenSetupDone;
  return uninstaller_ok ? kTokenSetupDone : kTokenSetupUninstallFailed;
}

void CKey::PrepareServer() {
  if (m_host.empty() || m_port.empty())
    m_http->LoadCfg();
  else
    m_http->SetServer(m_host, m_port);
}

int CKey::DownLoadDriverCfg(int writeNew) {
  CStringW file = m_programDir + L"update\\driverversion.json";
  if (exists(file)) DeleteFileW(file.GetString());
  m_versionList.reset(new std::vector<VersionInfo>);
  if (!m_http) {
    LOG(ERROR) << "WebLink.dll is not available";
    return 0;
  }
  CreateDirectoryW((m_programDir + L"update").GetString(), nullptr);
  PrepareServer();
  if (m_http->GetVersionInfo(2, 0, file.GetString()) != 0) {
    LOG(ERROR) << "Failed to pHttp->GetVersionInfo ";
    return 0;
  }
  if (::ParseJSON(file.GetString(), m_versionList.get()) != 0) {
    LOG(ERROR) << "Failed to pHttp->ParseJSON ";
    return 0;
  }
  if (m_versionList->empty()) {
    LOG(INFO) << "Driver get no update ";
    return 0;
  }
  if (writeNew) UpdateNewVersions(m_versionList.get());
  return 1;
}

int CKey::UpdateNewVersions(std::vector<VersionInfo>* list) {
  CStringW file = CfgPath();
  for (const VersionInfo& v : *list) {
    CStringW version = v.verVersion.c_str(), name = v.verName.c_str();
    // Both become parts of file names in update\ and drivers\.
    if (!IsPlainFileName(version) || !IsPlainFileName(name)) {
      LOG(ERROR) << "Refused a version entry with a name that is not a file name: " << narrow(name);
      continue;
    }
    CStringW section = GetDriverCfgSection(v.pidvid.c_str());
    TAG_DRV_CFG_INFO record;
    if (!ReadDriverCfgSection(section, &record)) continue;
    if (version != record.NewVersion)
      WritePrivateProfileStringW(section.GetString(), L"NewVersion", version.GetString(), file.GetString());
    if (record.DriverName == L"Error")
      WritePrivateProfileStringW(section.GetString(), L"DriverName", name.GetString(), file.GetString());
  }
  return 1;
}

bool CKey::PackageDigestMatches(const CStringW& path) {
  if (m_packageMd5.GetLength() != 32) return false;
  wchar_t digest[33] = {0};
  GetFileMD5(path.GetString(), digest, 33);
  if (m_packageMd5.CompareNoCase(digest) != 0) return false;
  // A driver package installs with the system's rights: the settings' checks too.
  std::string reason;
  if (PackageVouched(LoadPackagePolicy(m_programDir.GetString()), path.GetString(), m_packageSha256.GetString(),
                     &reason))
    return true;
  LOG(ERROR) << "The driver package was refused, " << reason;
  return false;
}

bool CKey::WaitWhileEmpty(const CStringW& path) {
  for (int i = 0; file_size(path) == 0; ++i) {
    if (i == kFillWaitSteps) return false;
    g_Commfunc.Delay(1000);
  }
  return true;
}

int CKey::DownloadUpgradePackage(const CStringW& devId, const CStringW& section) {
  if (!ReadDriverCfgSection(section, &m_record)) return kTokenSetupConfigOrFileFailed;
  TAG_KEY_DRV_INFO record;
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  CStringW newName = m_record.NewVersion + record.DriverName;
  if (!m_versionList && DownLoadDriverCfg(0) == 1) {
    for (const VersionInfo& v : *m_versionList) {
      CStringW id = v.pidvid.c_str();
      if (id == devId || (devId == L"vid_5448&pid_0003" && id == L"vid_5448&pid_0004")) {
        m_record.VerId = v.verId;
        m_packageUrl = v.verUrl.c_str();
        m_packageMd5 = v.ownerCode.c_str();
        m_packageSha256 = v.verSha256.c_str();
      }
    }
  }
  if (!IsPlainFileName(newName) || !IsPlainFileName(record.DriverName)) {
    LOG(ERROR) << "Refused the package name " << narrow(newName);
    return kTokenSetupDownloadFailed;
  }
  if (!CheckDownloadedFile(newName) && !DownLoadDriver(newName, devId, m_packageUrl))
    return kTokenSetupDownloadFailed;
  return ReplaceDriverPackage(devId, newName, record);
}

int CKey::CheckDownloadedFile(const CStringW& name) {
  CStringW path = m_programDir + L"update\\" + name;
  LONGLONG size = file_size(path);
  if (size < 0) return 0;
  // A kept package is trusted only with the digest the server lists for it.
  if (size == 0 || !PackageDigestMatches(path)) {
    if (size > 0) LOG(ERROR) << "The digest of " << narrow(name) << " differs from the version list";
    DeleteFileW(path.GetString());
    return 0;
  }
  return 1;
}

int CKey::DownLoadDriver(const CStringW& name, const CStringW&, const CStringW& url) {
  if (!m_http) return 0;
  PrepareServer();
  if (url.IsEmpty()) {
    LOG(ERROR) << "DownLoad Driver URL strUrl is NULL";
    return 0;
  }
  CStringW path = m_programDir + L"update\\" + name;
  if (m_http->GetPackageByUrl(url.GetString(), path.GetString()) != 0) {
    LOG(ERROR) << "Failed to DownLoad Driver File From : " << narrow(url);
    return 0;
  }
  if (!PackageDigestMatches(path)) {
    LOG(ERROR) << "The downloaded package's digest differs from the version list: " << narrow(url);
    DeleteFileW(path.GetString());
    return 0;
  }
  return 1;
}

int CKey::ReplaceDriverPackage(const CStringW&, const CStringW& newName, const TAG_KEY_DRV_INFO& record) {
  CStringW update = m_programDir + L"update\\", drivers = m_programDir + L"drivers\\";
  CStringW name = record.DriverName, oldName = m_record.CurrentVersion + name;
  if (!IsPlainFileName(oldName)) return kTokenSetupConfigOrFileFailed;
  if (exists(update + newName)) {
    if (!WaitWhileEmpty(update + newName)) return kTokenSetupConfigOrFileFailed;
    if (!CopyFileW((update + newName).GetString(), (drivers + newName).GetString(), TRUE))
      return kTokenSetupConfigOrFileFailed;
  }
  if (exists(update + oldName)) {
    if (!DeleteFileW((drivers + name).GetString())) return kTokenSetupConfigOrFileFailed;
  } else if (!MoveFileW((drivers + name).GetString(), (update + oldName).GetString())) {
    return kTokenSetupConfigOrFileFailed;
  }
  if (exists(drivers + newName) && !exists(drivers + name) &&
      !MoveFileW((drivers + newName).GetString(), (drivers + name).GetString()))
    return kTokenSetupConfigOrFileFailed;
  return kTokenSetupDone;
}

int CKey::RestorePreviousPackage(const CStringW& devId, const CStringW& section) {
  if (!ReadDriverCfgSection(section, &m_record)) return kTokenSetupConfigOrFileFailed;
  TAG_KEY_DRV_INFO record;
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  CStringW update = m_programDir + L"update\\", drivers = m_programDir + L"drivers\\";
  CStringW name = record.DriverName, previous = m_record.LastVersion + name;
  if (!IsPlainFileName(previous) || !IsPlainFileName(name)) return kTokenSetupConfigOrFileFailed;
  if (exists(update + previous)) {
    if (!WaitWhileEmpty(update + previous)) return kTokenSetupConfigOrFileFailed;
    if (!CopyFileW((update + previous).GetString(), (drivers + previous).GetString(), TRUE))
      return kTokenSetupConfigOrFileFailed;
  }
  if (exists(drivers + previous)) {
    if (exists(drivers + name) && !DeleteFileW((drivers + name).GetString())) return kTokenSetupConfigOrFileFailed;
    if (!MoveFileW((drivers + previous).GetString(), (drivers + name).GetString()))
      return kTokenSetupConfigOrFileFailed;
  }
  return kTokenSetupDone;
}
