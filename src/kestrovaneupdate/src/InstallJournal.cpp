#include "InstallJournal.h"

#include <windows.h>

#include <cwctype>
#include <utility>

#include "CUser.h"

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes all of `data` and flushes it: true only when every byte reached the drive.
bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written != chunk) return false;
    data += chunk;
    size -= chunk;
  }
  return true;
}

// A new file of the bytes of `from`, flushed; removed again when anything failed.
bool CopyFlushed(const std::wstring& from, const std::wstring& to) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  std::string buffer(1u << 20, '\0');
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(in, &buffer[0], static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    if (!WriteAll(out, buffer.data(), read)) {
      ok = false;
      break;
    }
  }
  ok = FlushFileBuffers(out) && ok;
  ok = CloseHandle(out) && ok;
  CloseHandle(in);
  if (!ok) DeleteFileW(to.c_str());
  return ok;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (towlower(text[i]) != towlower(head[i])) return false;
  return true;
}

}  // namespace

bool CopyFileWhole(const std::wstring& from, const std::wstring& to) {
  const std::wstring staged = InstallJournal::StagedPath(to);
  if (!CopyFlushed(from, staged)) return false;
  if (MoveFileExW(staged.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(staged.c_str());
  return false;
}

InstallJournal::InstallJournal(std::wstring program_folder)
    : folder_(std::move(program_folder)), journal_(folder_ + L"update\\install.journal") {}

bool InstallJournal::Write(const char* state) {
  std::string text = std::string(state) + "\n";
  for (const File& f : files_) text += CUser().WStrToUtf8(f.target) + "\t" + CUser().WStrToUtf8(f.aside) + "\n";
  CreateDirectoryW((folder_ + L"update").c_str(), nullptr);
  const std::wstring part = journal_ + L".part";
  HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(h, text.data(), text.size());
  ok = FlushFileBuffers(h) && ok;
  ok = CloseHandle(h) && ok;
  if (ok && MoveFileExW(part.c_str(), journal_.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(part.c_str());
  return false;
}

bool InstallJournal::Stage(const std::wstring& source, const std::wstring& target, const std::wstring& backup_name,
                           const std::wstring& aside) {
  bool listed = false;
  for (const File& f : files_) listed = listed || f.target == target;
  if (!listed) {
    files_.push_back({target, aside});
    // Listed before its staged file exists, so that a cut staging can be undone.
    if (!Write("staging")) return false;
  }
  if (!backup_name.empty() && Exists(target)) {
    const std::wstring backup = folder_ + L"backup";
    CreateDirectoryW(backup.c_str(), nullptr);
    if (!CopyFileWhole(target, backup + L"\\" + backup_name)) return false;
  }
  return CopyFlushed(source, StagedPath(target));
}

bool InstallJournal::Commit() { return Write("commit"); }

bool InstallJournal::PlaceFile(const File& file) {
  const std::wstring staged = StagedPath(file.target);
  if (!Exists(staged)) return Exists(file.target);
  if (!file.aside.empty() && Exists(file.target)) {
    // A running program's file can be renamed, not replaced.
    if (Exists(file.aside)) DeleteFileW(file.aside.c_str());
    MoveFileW(file.target.c_str(), file.aside.c_str());
  }
  return MoveFileExW(staged.c_str(), file.target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool InstallJournal::Place(const std::wstring& target) {
  for (const File& f : files_)
    if (f.target == target) return PlaceFile(f);
  return false;
}

void InstallJournal::Finish() {
  bool all = true;
  for (const File& f : files_) all = PlaceFile(f) && all;
  // A file that could not go in yet (locked) is tried again at the next start.
  if (all) DeleteFileW(journal_.c_str());
}

void InstallJournal::Abandon() {
  for (const File& f : files_) DeleteFileW(StagedPath(f.target).c_str());
  DeleteFileW(journal_.c_str());
  files_.clear();
}

void InstallJournal::Recover(const std::wstring& program_folder) {
  InstallJournal j(program_folder);
  HANDLE h = CreateFileW(j.journal_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0 && text.size() < (1u << 20))
    text.append(buffer, read);
  CloseHandle(h);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line without its end was never written whole
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t tab = lines[i].find('\t');
    File f{CUser().Utf8ToWStr(lines[i].substr(0, tab)),
           tab == std::string::npos ? L"" : CUser().Utf8ToWStr(lines[i].substr(tab + 1))};
    // Only files of this program folder, whatever the journal says.
    if (!StartsWithNoCase(f.target, program_folder) || f.target.find(L"..") != std::wstring::npos) continue;
    if (!f.aside.empty() && !StartsWithNoCase(f.aside, program_folder)) f.aside.clear();
    j.files_.push_back(f);
  }
  if (!lines.empty() && lines[0] == "commit")
    j.Finish();
  else
    j.Abandon();
}
