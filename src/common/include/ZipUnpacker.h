// Unpacks zip archives (minizip) into a folder, creating folders on the way
// and giving each file the time stored in the archive. Entries whose names
// would lead outside the target folder are refused. What an archive unpacks
// to is bounded: an archive whose entries declare more in all than the
// package limit (conf\PackageCheck.ini, PackageCheck.h) or than the target
// drive holds is refused before anything is written, an entry that yields
// more than it declares or fails its checksum is stopped, and a failed
// extraction removes what it wrote.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ZipEntryInfo {
  wchar_t name[260];
  wchar_t comment[255];
  DWORD versionMadeBy, versionNeeded, flags, compressionMethod;
  DWORD dosDateTime;  // date in the high 16 bits, time in the low 16 bits
  DWORD crc, compressedSize, uncompressedSize;
  DWORD internalAttributes, externalAttributes;
  bool isFolder;
};

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool Open(const wchar_t* path);
  bool Close();
  int GetFileCount();
  bool GotoFirstFile(const wchar_t* ext = nullptr);
  bool GotoNextFile(const wchar_t* ext = nullptr);
  bool GetCurrentFileInfo(ZipEntryInfo& info);
  bool ExtractCurrentFile(const wchar_t* folder = nullptr, bool dropFolders = false);
  bool ExtractAll(const wchar_t* folder, bool dropFolders = false);
  bool SetOutputFolder(const wchar_t* folder);
  const wchar_t* GetOutputFolder() const { return output_; }
  // The most the archive may unpack to, in bytes; 0 (the default): the limit
  // set in the running program's folder.
  void SetSizeLimit(unsigned long long bytes) { limit_ = bytes; }

 private:
  bool SkipToMatch(const wchar_t* ext, bool current_ok);
  unsigned long long SizeLimit() const;
  bool Extract(const wchar_t* folder, bool dropFolders);
  // Folders of `path` (and `path` itself) that do not exist yet, deepest first.
  void NoteNewFolders(const std::wstring& path);
  void RemoveWritten();

  void* zip_ = nullptr;
  wchar_t output_[261] = {0};
  unsigned long long limit_ = 0;
  std::vector<std::wstring> written_files_, new_folders_;
};

// An entry name that stays inside the target folder: no "..", no drive, no
// leading separator.
bool IsSafeZipEntryName(const std::wstring& name);

bool CreateFolder(const wchar_t* path);
bool CreateParentFolder(const wchar_t* path);
bool SetFileTimeFromDos(const wchar_t* path, WORD dosDate, WORD dosTime);
