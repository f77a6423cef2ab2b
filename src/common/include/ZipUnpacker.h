// Unpacks zip archives (minizip) into a folder, creating folders on the way
// and giving each file the time stored in the archive. Entries whose names
// would lead outside the target folder are refused.
#pragma once

#include <windows.h>

#include <string>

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

 private:
  bool SkipToMatch(const wchar_t* ext, bool current_ok);

  void* zip_ = nullptr;
  wchar_t output_[261] = {0};
};

// An entry name that stays inside the target folder: no "..", no drive, no
// leading separator.
bool IsSafeZipEntryName(const std::wstring& name);

bool CreateFolder(const wchar_t* path);
bool CreateParentFolder(const wchar_t* path);
bool SetFileTimeFromDos(const wchar_t* path, WORD dosDate, WORD dosTime);
