#include "UpdatePackage.h"

#include <shellapi.h>
#include <tinyxml.h>
#include <tlhelp32.h>
#include <windows.h>

#include <cstdio>

#include "Commfunc.h"
#include "DriveKeyConfig.h"
#include "HttpClient.h"
#include "ITokenSetup.h"
#include "InstallJournal.h"
#include "Md5.h"
#include "PackageCheck.h"
#include "PackageVersionInfo.h"
#include "ProgramFolder.h"
#include "ZipUnpacker.h"

namespace {
constexpr wchar_t kSelf[] = L"KestrovaneUpdate.exe";
constexpr wchar_t kSelfBak[] = L"KestrovaneUpdate_bak.exe";
constexpr wchar_t kMainProgram[] = L"Kestrovane.exe";
constexpr wchar_t kMainTitle[] = L"柯斯翎";
constexpr wchar_t kOwnTitle[] = L"柯斯翎更新程序";

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}
}  // namespace

// ---- VersionFileListReader ----

int VersionFileListReader::Open(const std::string& path) {
  current_ = nullptr;
  entry_ = VersionFileEntry();
  return doc_.Load(path) ? 0 : -1;
}

void VersionFileListReader::Read() {
  entry_ = VersionFileEntry();
  if (!current_) return;
  auto text = [&](TiXmlElement* e) {
    const char* t = XmlDocFile::GetText(e);
    return user_.StrToWStr(t ? t : "");
  };
  entry_.FILENAME = text(XmlDocFile::FindChild(current_, "FILENAME"));
  entry_.PATH = text(XmlDocFile::FindChild(current_, "PATH"));
  TiXmlElement* actions = XmlDocFile::FindChild(current_, "ACTIONS");
  for (TiXmlElement* a = actions ? actions->FirstChildElement() : nullptr; a; a = a->NextSiblingElement())
    entry_.actions.push_back(text(a));
}

int VersionFileListReader::First() {
  TiXmlElement* root = doc_.Root();
  current_ = root ? root->FirstChildElement() : nullptr;
  Read();
  return current_ ? 0 : -1;
}

int VersionFileListReader::Next() {
  current_ = XmlDocFile::NextSibling(current_);
  Read();
  return current_ ? 0 : -1;
}

// ---- UpdatePackage ----

UpdatePackage::UpdatePackage(const std::wstring& program_folder)
    : folder_(program_folder.empty() ? ::ProgramFolder() : program_folder) {}

UpdatePackage::~UpdatePackage() { FreeTokenSetup(); }

int UpdatePackage::CheckFileMD5(const std::wstring& path, const std::wstring& md5) {
  wchar_t digest[33] = {0};
  GetFileMD5(path.c_str(), digest, 33);
  return digest[0] && md5 == digest ? 1 : 0;
}

bool UpdatePackage::CheckFileSize(const std::wstring& path, double size) {
  if (size <= 0) return true;  // the list gives no size
  if (!Exists(path)) return false;
  CUser user;
  return static_cast<double>(static_cast<unsigned int>(user.GetFileLength(path))) == size;
}

bool UpdatePackage::Vouched(const std::wstring& name, const std::wstring& sha256, const std::wstring& version,
                            const std::wstring& installed) const {
  if (!IsPlainName(name)) return false;
  return PackageVouched(LoadPackagePolicy(folder_), folder_ + L"update\\" + name, {name, version, installed}, sha256);
}

bool UpdatePackage::SignaturesChecked() const { return LoadPackagePolicy(folder_).signature_required; }

int UpdatePackage::Download(const std::string& url, const std::wstring& name, const std::wstring& md5, double size,
                            const std::wstring& sha256, const std::wstring& version, const std::wstring& installed) {
  if (!IsPlainName(name)) return -1;
  const std::wstring path = folder_ + L"update\\" + name;
  const PackagePolicy policy = LoadPackagePolicy(folder_);
  // The package is known by its name here, wherever it lies while it is checked.
  const PackageIdentity identity{name, version, installed};
  auto intact = [&](const std::wstring& p) {
    return CheckFileSize(p, size) && CheckFileMD5(p, md5) == 1 && PackageVouched(policy, p, identity, sha256);
  };
  if (Exists(path)) {
    // A package kept from an earlier run is used only when it is the one the list names.
    if (intact(path)) return 0;
    DeleteFileW(path.c_str());
  }
  std::string body;
  HttpClient http;
  http.max_body = policy.max_bytes;
  int rc = http.Get(url, &body, 60, 1800);
  if (rc != 0) return rc;
  // Written aside first: a package that fails its check never stands under its name.
  const std::wstring part = path + L".part";
  if (!FitsOnDrive(folder_ + L"update", body.size())) return -1;
  FILE* f = nullptr;
  if (fopen_s(&f, user_.WStrToStr(part).c_str(), "wb") != 0 || !f) return -1;
  bool written = body.empty() || fwrite(body.data(), 1, body.size(), f) == body.size();
  if (fclose(f) != 0) written = false;
  // The signature belongs to the package's name: fetched beside the part, moved with it.
  FetchPackageSignature(policy, url, part);
  if (!written || !intact(part) || !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ||
      (policy.signature_required &&
       !MoveFileExW((part + L".sig").c_str(), (path + L".sig").c_str(), MOVEFILE_REPLACE_EXISTING))) {
    DeleteFileW(part.c_str());
    DeleteFileW((part + L".sig").c_str());
    return -1;
  }
  return 0;
}

bool UpdatePackage::RunProgram(const std::wstring& path) {
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(rc) > 32;
}

std::wstring UpdatePackage::ExtractionFolderName(const std::wstring& name) {
  size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool UpdatePackage::IsSafeEntryName(const std::wstring& name) { return IsSafeZipEntryName(name); }

bool UpdatePackage::IsSafeRelativePath(const std::wstring& path) { return path.empty() || IsSafeEntryName(path); }

bool UpdatePackage::Install(const std::wstring& name, const std::wstring& update_folder) {
  if (!IsPlainName(name)) return false;
  // An installation cut off earlier is finished (or undone) before this one starts.
  InstallJournal::Recover(folder_);
  const std::wstring extraction = update_folder + ExtractionFolderName(name);
  const std::wstring list_path = extraction + L"\\VersionFileList.xml";
  {
    ZipReader zip;
    zip.SetSizeLimit(LoadPackagePolicy(folder_).max_bytes);
    if (!zip.Open((update_folder + name).c_str())) return false;
    // Every entry is looked at before anything is unpacked.
    if (zip.GetFileCount() < 1 || !zip.GotoFirstFile()) return false;
    do {
      ZipEntryInfo info{};
      if (!zip.GetCurrentFileInfo(info) || !IsSafeEntryName(info.name)) return false;
    } while (zip.GotoNextFile());
    if (!zip.ExtractAll(extraction.c_str(), false)) return false;
  }
  reader_.Open(user_.WStrToStr(list_path));
  // Every new file is written beside its place before the main program is
  // closed or anything replaced: a full disk leaves the old suite running,
  // and from the journal's commit on a kill only delays the rest.
  InstallJournal journal(folder_);
  std::vector<VersionFileEntry> entries;
  for (int rc = reader_.First(); rc == 0; rc = reader_.Next()) {
    const VersionFileEntry entry = reader_.Entry();
    if (!IsPlainName(entry.FILENAME) || !IsSafeRelativePath(entry.PATH) || entry.actions.empty()) continue;
    entries.push_back(entry);
    const std::wstring source = extraction + L"\\" + entry.FILENAME;
    const std::wstring folder = folder_ + entry.PATH;
    if (!entry.PATH.empty() && !IsFolder(folder)) CreateDirectoryW(folder.c_str(), nullptr);
    // A file the package lacks, or a folder that cannot be made, keeps the old file.
    if (!Exists(source) || (!entry.PATH.empty() && !IsFolder(folder))) continue;
    const bool self = entry.FILENAME == kSelf;
    if (!journal.Stage(source, Target(entry.PATH, entry.FILENAME), self ? L"" : entry.FILENAME,
                       self ? folder_ + kSelfBak : L"")) {
      journal.Abandon();
      return false;
    }
  }
  if (!journal.Commit()) {
    journal.Abandon();
    return false;
  }
  CloseKestrovane();
  for (const VersionFileEntry& entry : entries) {
    const std::wstring target = Target(entry.PATH, entry.FILENAME);
    for (const std::wstring& action : entry.actions) {
      if (action == L"INSTALL" && entry.PATH == L".drivers") {
        InstallDriver(entry.FILENAME);
        journal.Place(target);
      } else if (action == L"INSTALL") {
        // Only what the package itself brought is started.
        if (journal.Place(target)) RunProgram(target);
      } else if (action == L"APPEXE") {
        KillProgramInFolder(entry.FILENAME);
        journal.Place(target);
      } else {
        journal.Place(target);
      }
    }
  }
  journal.Finish();
  StartKestrovane();
  RestoreSelf();
  if (end_process) EndSelf();
  return true;
}

std::wstring UpdatePackage::Target(const std::wstring& path, const std::wstring& file_name) const {
  return folder_ + path + (path.empty() ? L"" : L"\\") + file_name;
}

bool UpdatePackage::ReplaceFile(const std::wstring& source_folder, const std::wstring& path,
                                const std::wstring& file_name) {
  const std::wstring folder = folder_ + path;
  if (!path.empty() && !IsFolder(folder)) CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring source = source_folder + L"\\" + file_name;
  if (!Exists(source)) return false;
  const bool self = file_name == kSelf;
  InstallJournal journal(folder_);
  if (!journal.Stage(source, Target(path, file_name), self ? L"" : file_name, self ? folder_ + kSelfBak : L"") ||
      !journal.Commit()) {
    journal.Abandon();
    return false;
  }
  const bool placed = journal.Place(Target(path, file_name));
  journal.Finish();
  return placed;
}

void UpdatePackage::RenameSelf() {
  const std::wstring self = folder_ + kSelf, bak = folder_ + kSelfBak;
  if (Exists(bak)) DeleteFileW(bak.c_str());
  if (Exists(self)) MoveFileW(self.c_str(), bak.c_str());
}

void UpdatePackage::RestoreSelf() {
  const std::wstring self = folder_ + kSelf, bak = folder_ + kSelfBak;
  if (!Exists(bak)) return;
  if (!Exists(self)) {
    MoveFileW(bak.c_str(), self.c_str());
  } else {
    DeleteFileW(bak.c_str());  // refused while it is the running program's file
  }
}

void UpdatePackage::CloseKestrovane() {
  if (HWND main = FindWindowW(nullptr, kMainTitle)) {
    PostMessageW(main, WM_QUIT, 0, 0);
    Sleep(close_wait_ms);
  }
  if (g_Commfunc.GetProcessIdByName(kMainProgram) != 0) g_Commfunc.KillProcess(kMainProgram);
}

void UpdatePackage::StartKestrovane() { g_Commfunc.StartProcess((folder_ + kMainProgram).c_str()); }

void UpdatePackage::KillProgramInFolder(const std::wstring& exe) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  const std::wstring folder = Lower(folder_);
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (exe != e.szExeFile || e.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!h) continue;
    wchar_t image[MAX_PATH + 1] = {0};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(h, 0, image, &size)) {
      std::wstring p = Lower(image);
      size_t cut = p.find_last_of(L'\\');
      // Programs of the same name elsewhere on the machine are none of the package's business.
      if (cut != std::wstring::npos && p.substr(0, cut + 1) == folder) TerminateProcess(h, 4);
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
}

void UpdatePackage::EndSelf() {
  if (HWND own = FindWindowW(nullptr, kOwnTitle)) PostMessageW(own, WM_QUIT, 0, 0);
  KillProgramInFolder(kSelf);
  KillProgramInFolder(kSelfBak);
  ExitProcess(0);
}

bool UpdatePackage::LoadTokenSetup() {
  FreeTokenSetup();
  token_lib_ = LoadLibraryW(L"TokenSetup.dll");
  if (!token_lib_) return false;
  auto factory = reinterpret_cast<DriverManagerFn>(GetProcAddress(token_lib_, "DriverManager"));
  token_ = factory ? factory() : nullptr;
  return token_ != nullptr;
}

void UpdatePackage::FreeTokenSetup() {
  delete token_;
  token_ = nullptr;
  if (token_lib_) FreeLibrary(token_lib_);
  token_lib_ = nullptr;
}

bool UpdatePackage::InstallDriver(const std::wstring& driver_file) {
  std::vector<TAG_KEY_DRV_INFO> records;
  if (ReadDriveKeyConfig(&records, CString((folder_ + L"conf\\drivekeyConfig.xml").c_str())) <= 0) return false;
  CString device_id;
  for (const auto& r : records) {
    if (r.DriverName.CompareNoCase(driver_file.c_str()) == 0) {
      device_id = r.PidVid;
      break;
    }
  }
  if (!LoadTokenSetup()) return false;
  token_->UninstallDriver(device_id);
  token_->InstallDriver(device_id);
  return true;
}
