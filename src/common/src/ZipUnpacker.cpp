#include "ZipUnpacker.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "CUser.h"
#include "PackageCheck.h"
#include "ProgramFolder.h"

namespace {

bool is_folder(const wchar_t* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

const wchar_t* extension_of(const wchar_t* name) {
  const wchar_t* dot = std::wcsrchr(name, L'.');
  const wchar_t* sep = std::wcsrchr(name, L'\\');
  if (!dot || (sep && dot < sep)) return nullptr;
  return dot + 1;
}

}  // namespace

bool IsSafeZipEntryName(const std::wstring& name) {
  if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    if (name.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool CreateFolder(const wchar_t* path) {
  if (!path || !*path) return false;
  if (exists(path)) return is_folder(path);
  std::wstring p = path;
  size_t cut = p.rfind(L'\\');
  if (cut != std::wstring::npos && cut > 0) {
    std::wstring parent = p.substr(0, cut);
    // "C:" needs no creating.
    if (!(parent.size() == 2 && parent[1] == L':') && !CreateFolder(parent.c_str())) return false;
  }
  if (CreateDirectoryW(path, nullptr)) return true;
  return is_folder(path);  // made meanwhile by another thread or process
}

bool CreateParentFolder(const wchar_t* path) {
  if (!path) return false;
  std::wstring p = path;
  size_t cut = p.rfind(L'\\');
  if (cut == std::wstring::npos) return false;
  return CreateFolder(p.substr(0, cut).c_str());
}

bool SetFileTimeFromDos(const wchar_t* path, WORD dosDate, WORD dosTime) {
  HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  FILETIME created, accessed, written;
  GetFileTime(f, &created, &accessed, &written);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
  st.wMonth = static_cast<WORD>((dosDate >> 5) & 15);
  st.wDay = static_cast<WORD>(dosDate & 31);
  st.wHour = static_cast<WORD>(dosTime >> 11);
  st.wMinute = static_cast<WORD>((dosTime >> 5) & 63);
  st.wSecond = static_cast<WORD>((dosTime & 31) * 2);
  FILETIME local, utc;
  bool ok = SystemTimeToFileTime(&st, &local) && LocalFileTimeToFileTime(&local, &utc) &&
            SetFileTime(f, &utc, &accessed, &utc);
  CloseHandle(f);
  return ok;
}

ZipReader::ZipReader() {}
ZipReader::~ZipReader() { Close(); }

namespace {
// minizip's open callback over _wfopen_s: `opaque` is the wide path.
voidpf ZCALLBACK open_wide(voidpf opaque, const void*, int mode) {
  const wchar_t* how = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ ? L"rb"
                       : (mode & ZLIB_FILEFUNC_MODE_EXISTING)                                 ? L"r+b"
                                                                                              : L"wb";
  FILE* f = nullptr;
  if (_wfopen_s(&f, static_cast<const wchar_t*>(opaque), how) != 0) return nullptr;
  return f;
}
}  // namespace

bool ZipReader::Open(const wchar_t* path) {
  Close();
  if (!path || !*path) return false;
  wchar_t full[260];
  DWORD n = GetFullPathNameW(path, 260, full, nullptr);
  if (n == 0 || n >= 260) return false;
  CUser u;
  // The archive is opened by its wide path, as the file functions take it;
  // minizip reads through the FILE* it gets.
  // The 64-bit reader: a zip64 entry's real sizes count, not their 32-bit stand-ins.
  zlib_filefunc64_def files;
  fill_fopen64_filefunc(&files);
  files.zopen64_file = open_wide;
  files.opaque = full;
  zip_ = unzOpen2_64(u.WideToAnsi(full), &files);
  if (!zip_) return false;
  std::wstring out = full;
  size_t dot = out.rfind(L'.'), sep = out.rfind(L'\\');
  if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep)) out.resize(dot);
  wcsncpy(output_, out.c_str(), 260);
  output_[260] = 0;
  return true;
}

bool ZipReader::Close() {
  output_[0] = 0;
  if (!zip_) return false;
  unzCloseCurrentFile(zip_);
  bool ok = unzClose(zip_) == UNZ_OK;
  zip_ = nullptr;
  return ok;
}

int ZipReader::GetFileCount() {
  unz_global_info info;
  if (!zip_ || unzGetGlobalInfo(zip_, &info) != UNZ_OK) return 0;
  return static_cast<int>(info.number_entry);
}

bool ZipReader::SkipToMatch(const wchar_t* ext, bool) {
  if (!ext || !*ext) return true;
  for (;;) {
    ZipEntryInfo info;
    if (!GetCurrentFileInfo(info)) return false;
    const wchar_t* e = extension_of(info.name);
    if (e && lstrcmpiW(e, ext) == 0) return true;
    if (unzGoToNextFile(zip_) != UNZ_OK) return false;
  }
}

bool ZipReader::GotoFirstFile(const wchar_t* ext) {
  if (!zip_ || unzGoToFirstFile(zip_) != UNZ_OK) return false;
  return SkipToMatch(ext, true);
}

bool ZipReader::GotoNextFile(const wchar_t* ext) {
  if (!zip_ || unzGoToNextFile(zip_) != UNZ_OK) return false;
  return SkipToMatch(ext, true);
}

bool ZipReader::GetCurrentFileInfo(ZipEntryInfo& info) {
  std::memset(&info, 0, sizeof info);
  if (!zip_) return false;
  unz_file_info fi;
  char name[260] = {0}, comment[255] = {0};
  if (unzGetCurrentFileInfo(zip_, &fi, name, 259, nullptr, 0, comment, 254) != UNZ_OK) return false;
  CUser u;
  std::wstring wname = u.StrToWStr(name), wcomment = u.StrToWStr(comment);
  for (auto& c : wname)
    if (c == L'/') c = L'\\';
  wcsncpy(info.name, wname.c_str(), 259);
  wcsncpy(info.comment, wcomment.c_str(), 254);
  info.versionMadeBy = static_cast<DWORD>(fi.version);
  info.versionNeeded = static_cast<DWORD>(fi.version_needed);
  info.flags = static_cast<DWORD>(fi.flag);
  info.compressionMethod = static_cast<DWORD>(fi.compression_method);
  info.dosDateTime = static_cast<DWORD>(fi.dosDate);
  info.crc = static_cast<DWORD>(fi.crc);
  info.compressedSize = static_cast<DWORD>(fi.compressed_size);
  info.uncompressedSize = static_cast<DWORD>(fi.uncompressed_size);
  info.internalAttributes = static_cast<DWORD>(fi.internal_fa);
  info.externalAttributes = static_cast<DWORD>(fi.external_fa);
  info.isFolder = (fi.external_fa & 0x10) != 0 || (!wname.empty() && wname.back() == L'\\');
  return true;
}

unsigned long long ZipReader::SizeLimit() const {
  return limit_ ? limit_ : LoadPackagePolicy(ProgramFolder()).max_bytes;
}

void ZipReader::NoteNewFolders(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && !exists(p.c_str())) {
    bool known = false;
    for (const auto& f : new_folders_) known = known || f == p;
    if (!known) new_folders_.push_back(p);
    size_t cut = p.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0) break;
    p.resize(cut);
    if (p.size() == 2 && p[1] == L':') break;
  }
}

void ZipReader::RemoveWritten() {
  for (auto it = written_files_.rbegin(); it != written_files_.rend(); ++it) DeleteFileW(it->c_str());
  // Deepest first; a folder that still holds something of someone else's stays.
  std::vector<std::wstring> folders = new_folders_;
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const auto& f : folders) RemoveDirectoryW(f.c_str());
  written_files_.clear();
  new_folders_.clear();
}

bool ZipReader::Extract(const wchar_t* folder, bool dropFolders) {
  if (!zip_) return false;
  // The target folder stays whatever happens, as SetOutputFolder leaves it.
  std::wstring target = folder ? folder : output_;
  if (!CreateFolder(target.c_str())) return false;
  ZipEntryInfo info;
  unz_file_info64 sizes;
  if (!GetCurrentFileInfo(info) ||
      unzGetCurrentFileInfo64(zip_, &sizes, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  std::wstring name = info.name;
  if (!IsSafeZipEntryName(name)) return false;
  if (info.isFolder) {
    if (dropFolders) return true;
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    const std::wstring path = target + L"\\" + name;
    NoteNewFolders(path);
    return CreateFolder(path.c_str());
  }
  const unsigned long long declared = sizes.uncompressed_size;
  if (declared > SizeLimit() || !FitsOnDrive(target, declared)) return false;
  if (dropFolders) {
    size_t cut = name.rfind(L'\\');
    if (cut != std::wstring::npos) name = name.substr(cut + 1);
  }
  std::wstring path = target + L"\\" + name;
  // Target paths are kept to what a Windows path buffer holds.
  if (path.size() >= 260) return false;
  NoteNewFolders(path.substr(0, path.rfind(L'\\')));
  if (!CreateParentFolder(path.c_str())) return false;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  written_files_.push_back(path);
  if (unzOpenCurrentFile(zip_) != UNZ_OK) {
    CloseHandle(f);
    return false;
  }
  char buf[2048];
  bool clean = false;
  unsigned long long total = 0;
  for (;;) {
    int n = unzReadCurrentFile(zip_, buf, sizeof buf);
    if (n == 0) {
      clean = true;
      break;
    }
    if (n < 0) break;
    total += static_cast<unsigned long long>(n);
    // More than the entry declares: not the archive that was checked.
    if (total > declared) break;
    DWORD written = 0;
    if (!WriteFile(f, buf, static_cast<DWORD>(n), &written, nullptr) || written != static_cast<DWORD>(n)) break;
  }
  CloseHandle(f);
  // A read to the end that does not give the stored checksum is damaged or forged.
  if (unzCloseCurrentFile(zip_) != UNZ_OK) clean = false;
  if (!clean) return false;
  SetFileTimeFromDos(path.c_str(), HIWORD(info.dosDateTime), LOWORD(info.dosDateTime));
  return true;
}

bool ZipReader::ExtractCurrentFile(const wchar_t* folder, bool dropFolders) {
  written_files_.clear();
  new_folders_.clear();
  if (Extract(folder, dropFolders)) return true;
  RemoveWritten();
  return false;
}

bool ZipReader::ExtractAll(const wchar_t* folder, bool dropFolders) {
  written_files_.clear();
  new_folders_.clear();
  if (!zip_ || !folder) return false;
  bool ok = SetOutputFolder(folder) && GetFileCount() >= 1;
  // Everything the entries declare must fit, before the first byte is written.
  unsigned long long declared = 0;
  const unsigned long long limit = SizeLimit();
  for (int rc = ok ? unzGoToFirstFile(zip_) : UNZ_END_OF_LIST_OF_FILE; ok && rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
    unz_file_info64 sizes;
    if (unzGetCurrentFileInfo64(zip_, &sizes, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        sizes.uncompressed_size > limit - declared) {
      ok = false;
      break;
    }
    declared += sizes.uncompressed_size;
  }
  ok = ok && FitsOnDrive(folder, declared) && GotoFirstFile();
  while (ok) {
    if (!Extract(folder, dropFolders)) {
      ok = false;
      break;
    }
    if (!GotoNextFile()) break;
  }
  if (!ok) RemoveWritten();
  written_files_.clear();
  new_folders_.clear();
  return ok;
}

bool ZipReader::SetOutputFolder(const wchar_t* folder) {
  if (!folder) return false;
  if (exists(folder) && !is_folder(folder)) return false;
  wcsncpy(output_, folder, 260);
  output_[260] = 0;
  return CreateFolder(folder);
}
