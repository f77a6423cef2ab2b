#include "CheckFile.h"

#include <io.h>
#include <objbase.h>
#include <winver.h>

#include <cwchar>
#include <vector>

#include "Commfunc.h"
#include "KovaLogging.h"

namespace Kova {

namespace {

const char kNormal[] = "正常";
const char kNotRegistered[] = "未注册";
const char kNeedsRepair[] = "需要修复";
const char kNeedsUpdate[] = "需要更新";
const char kRepairFailed[] = "修复失败";
const char kRepaired[] = "RepairSuccess";

// A repair waits for regsvr32.exe to end; a stuck one is given up on after this long.
const DWORD kRegsvrWaitMs = 60000;

// Results of the registration test.
const int kNoProgId = static_cast<int>(0xE0010302u);
const int kNoServerKey = static_cast<int>(0xE0010050u);
const int kNoServerFile = static_cast<int>(0xE0010303u);

bool plain(const std::wstring& part) {
  return !part.empty() && part != L"." && part != L".." && part.find_first_of(L"\\/:") == std::wstring::npos;
}

void set_state(tagOCXControlInfo* rec, int state, const char* text) {
  rec->state = state;
  rec->stateText = text;
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

bool exists(const std::wstring& path) { return _waccess(path.c_str(), 0) == 0; }

}  // namespace

std::wstring ControlPath(const std::wstring& name) {
  const size_t hash = name.find(L'#');
  if (hash == std::wstring::npos) return plain(name) ? name : std::wstring();
  const std::wstring folder = name.substr(0, hash), file = name.substr(hash + 1);
  return plain(folder) && plain(file) && file.find(L'#') == std::wstring::npos ? folder + L"\\" + file : std::wstring();
}

CCheckFile::CCheckFile() {
  wchar_t dir[MAX_PATH] = {0};
  if (g_Commfunc.IsWow64())
    GetSystemWow64DirectoryW(dir, MAX_PATH);
  else
    GetSystemDirectoryW(dir, MAX_PATH);
  system_folder_ = std::wstring(dir) + L"\\";
  control_folder_ = ProgramFolder() + L"control\\";
}

int CCheckFile::CheckControl(tagOCXControlInfo* rec) {
  if (!rec) return -1;
  rec->stateText = kNormal;
  if (rec->registerFlag == "0") {
    if (rec->progID == "0") {
      rec->state = 1;
    } else if (IsRegistered(user_.StrToWStr(rec->progID)) == 0) {
      rec->state = 5;
    } else {
      set_state(rec, 0, kNotRegistered);
      return -1;
    }
  } else {
    rec->state = 1;
  }
  if (IsFilePresent(user_.StrToWStr(rec->name), control_folder_) != 0) {
    set_state(rec, 3, kNeedsUpdate);
    return -1;
  }
  return CheckVersion(rec);
}

int CCheckFile::IsRegistered(const std::wstring& progID) {
  if (progID.size() < 2) return -1;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progID.c_str(), &clsid))) return kNoProgId;
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(clsid, &text)) || !text) return kNoProgId;
  const std::wstring key = L"CLSID\\" + std::wstring(text) + L"\\InprocServer32\\";
  CoTaskMemFree(text);
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return kNoServerKey;
  wchar_t path[512] = {0};
  DWORD size = 256 * sizeof(wchar_t), type = 0;  // 255 characters and the terminator
  if (RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    path[0] = 0;
  RegCloseKey(k);
  WIN32_FIND_DATAW found;
  HANDLE h = path[0] ? FindFirstFileW(path, &found) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return kNoServerFile;
  FindClose(h);
  return 0;
}

int CCheckFile::IsFilePresent(const std::wstring& name, const std::wstring& folder) {
  // An empty name stands for the folder itself.
  const std::wstring rel = name.empty() ? name : ControlPath(name);
  if (!name.empty() && rel.empty()) return -1;
  return exists(folder + rel) ? 0 : -1;
}

int CCheckFile::CheckVersion(tagOCXControlInfo* rec) {
  if (!rec) return -1;
  rec->stateText = kNormal;
  const std::wstring name = user_.StrToWStr(rec->name);
  if (name.empty()) return -1;
  const std::wstring rel = ControlPath(name);
  const std::wstring installed = system_folder_ + rel;
  if (rel.empty() || GetFileAttributesW(installed.c_str()) == INVALID_FILE_ATTRIBUTES) {
    set_state(rec, 0, kNeedsRepair);
    return -1;
  }
  if (rec->edition != "0.0.0.0") {
    const std::wstring version = GetFileVersion(installed);
    if (version.empty() || CompareVersionStrings(user_.StrToWStr(rec->edition).c_str(), version.c_str()) == 1) {
      set_state(rec, 0, kNeedsRepair);
      return -1;
    }
    if (rel == L"klcspf10.dll") RegOcx(rel, true);
  } else if (rel == L"plugin\\plugin.ini") {
    const std::wstring copy = control_folder_ + rel;
    if (exists(copy)) {
      wchar_t ours[256] = {0}, theirs[256] = {0};
      GetPrivateProfileStringW(L"FILEATTRIBUTE", L"EDITION", L"0.0.0.0", ours, 255, copy.c_str());
      GetPrivateProfileStringW(L"FILEATTRIBUTE", L"EDITION", L"0.0.0.0", theirs, 255, installed.c_str());
      if (std::wcscmp(ours, theirs) > 0) CopyFileW(copy.c_str(), installed.c_str(), FALSE);
    }
  } else if (rel == L"JNIVomex.dll" || rel == L"KOVKeyWrapper_GM.dll") {
    const std::wstring copy = control_folder_ + rel;
    if (GetFileVersion(copy) != GetFileVersion(installed)) {
      DeleteFileW(installed.c_str());
      CopyFileW(copy.c_str(), installed.c_str(), FALSE);
    }
  }
  rec->state = 1;
  return 0;
}

std::wstring CCheckFile::GetFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (!size) return std::wstring();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::wstring();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) || !info || len < sizeof *info)
    return std::wstring();
  wchar_t text[64];
  swprintf(text, 64, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
           HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}

int CCheckFile::CompareVersionStrings(CStringW required, CStringW actual) {
  while (!required.IsEmpty() || !actual.IsEmpty()) {
    const int r_dot = required.Find(L'.'), a_dot = actual.Find(L'.');
    const int r = _wtoi((r_dot < 0 ? required : required.Left(r_dot)).GetString());
    const int a = _wtoi((a_dot < 0 ? actual : actual.Left(a_dot)).GetString());
    if (a < r) return 1;
    if (a > r) return 0;
    required = r_dot < 0 ? CStringW() : required.Mid(r_dot + 1);
    actual = a_dot < 0 ? CStringW() : actual.Mid(a_dot + 1);
  }
  return 0;
}

void CCheckFile::RegOcx(const std::wstring& name, bool do_register, bool wait) {
  const std::wstring rel = ControlPath(name);
  if (rel.empty()) return;
  // One argument for the path, whatever blanks it holds.
  const std::wstring params = quoted(system_folder_ + rel) + (do_register ? L" /s" : L" /u /s");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = wait ? SEE_MASK_NOCLOSEPROCESS : SEE_MASK_DEFAULT;
  info.lpVerb = L"open";
  info.lpFile = L"regsvr32.exe";
  info.lpParameters = params.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    LOG(ERROR) << "Failed to execute"
               << "regsvr32.exe" << user_.WStrToStr(params);
    return;
  }
  if (wait && info.hProcess) {
    WaitForSingleObject(info.hProcess, kRegsvrWaitMs);
    CloseHandle(info.hProcess);
  }
}

bool CCheckFile::NeedsRegistration(const std::string& registerFlag, const std::string& progID) {
  return !(registerFlag == "0" && progID == "0");
}

int CCheckFile::Repair(tagOCXControlInfo* rec) {
  if (!rec) return -1;
  const std::wstring name = user_.StrToWStr(rec->name);
  const std::wstring rel = ControlPath(name);
  if (rel.empty()) {
    rec->stateText = kRepairFailed;
    return -1;
  }
  const bool registers = NeedsRegistration(rec->registerFlag, rec->progID);
  // The file is replaced only once its old registration is gone.
  if (registers) RegOcx(rel, false, true);
  const std::wstring installed = system_folder_ + rel;
  bool stuck = false;
  if (IsFilePresent(name, system_folder_) == 0 && !DeleteFileW(installed.c_str())) {
    set_state(rec, 8, kRepairFailed);
    stuck = true;
  }
  // A file in use cannot be deleted but can be renamed out of the way.
  if (stuck && !MoveFileW(installed.c_str(), (installed + L".bak").c_str())) {
    rec->stateText = kRepairFailed;
    return -1;
  }
  const size_t sub = rel.find(L'\\');
  if (sub != std::wstring::npos) CreateDirectoryW((system_folder_ + rel.substr(0, sub)).c_str(), nullptr);
  if (!CopyFileW((control_folder_ + rel).c_str(), installed.c_str(), FALSE)) {
    rec->stateText = kRepairFailed;
    return -1;
  }
  // Waited for as well: an update that follows in the same walk unregisters
  // and replaces the file again, which a registration still running would race.
  if (registers) RegOcx(rel, true, true);
  set_state(rec, 1, kRepaired);
  return 0;
}

void CCheckFile::InstallNewCopy(const std::wstring& download, const std::wstring& controlCopy,
                                const std::wstring& name) {
  const std::wstring program = ProgramFolder();
  CreateDirectoryW((program + L"backup").c_str(), nullptr);
  if (exists(controlCopy)) {
    CopyFileW(controlCopy.c_str(), (program + L"backup\\" + name).c_str(), FALSE);
    DeleteFileW(controlCopy.c_str());
  }
  CreateDirectoryW(control_folder_.c_str(), nullptr);
  const size_t cut = controlCopy.rfind(L'\\');
  if (cut != std::wstring::npos) CreateDirectoryW(controlCopy.substr(0, cut).c_str(), nullptr);
  CopyFileW(download.c_str(), controlCopy.c_str(), FALSE);
}

}  // namespace Kova
