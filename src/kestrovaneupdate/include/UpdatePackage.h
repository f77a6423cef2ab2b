// KestrovaneUpdate's package engine: the download into update\ with its
// size and MD5 check, and the installation of a zip package by its file list
// VersionFileList.xml (old files into backup\, installers and key drivers,
// the main program closed and started again, its own executable replaced
// through KestrovaneUpdate_bak.exe), journaled so that a kill or a full disk
// never leaves a file half written (InstallJournal.h).
//
// Beyond the size and MD5 of the version list a package passes the checks of
// conf\PackageCheck.ini (PackageCheck.h): its signature binds its name and
// the version it is offered as, and that version must be newer than the
// suite's. Everything a package names stays inside the program folder: zip
// entries with "..", a drive or a leading separator refuse the whole
// package, and list entries whose PATH or FILENAME would leave the folder
// are skipped.
#pragma once

#include <atlstr.h>

#include <string>
#include <vector>

#include "CUser.h"
#include "XmlDocFile.h"

class ITokenSetup;

struct VersionFileEntry {
  std::wstring FILENAME;
  std::wstring PATH;
  std::vector<std::wstring> actions;
};

class VersionFileListReader {
 public:
  int Open(const std::string& path);
  int First();
  int Next();
  const VersionFileEntry& Entry() const { return entry_; }

 private:
  void Read();

  VersionFileEntry entry_;
  XmlDocFile doc_;
  CUser user_;
  TiXmlElement* current_ = nullptr;
};

class UpdatePackage {
 public:
  // `program_folder` ends with a backslash; empty: the running program's folder.
  explicit UpdatePackage(const std::wstring& program_folder = L"");
  ~UpdatePackage();
  UpdatePackage(const UpdatePackage&) = delete;
  UpdatePackage& operator=(const UpdatePackage&) = delete;

  // 0 when update\<name> holds the package (fetched now or kept from an
  // earlier run) with the expected size (when above 0) and MD5, vouched for
  // as Vouched says (`version` the one it is offered as, `installed` the
  // suite's); the HTTP client's code when the request failed; -1 otherwise.
  // A file that fails the check is removed.
  int Download(const std::string& url, const std::wstring& name, const std::wstring& md5, double size = 0,
               const std::wstring& sha256 = L"", const std::wstring& version = L"",
               const std::wstring& installed = L"");
  // The package checks of the program folder's settings (PackageCheck.h) for
  // update\<name>: within the size limit, newer than `installed`, the SHA-256
  // when the list gives one, and the signature of its name and `version`
  // when signatures are required.
  bool Vouched(const std::wstring& name, const std::wstring& sha256, const std::wstring& version,
               const std::wstring& installed) const;
  // False when the settings turn the signature check off.
  bool SignaturesChecked() const;
  // 1 when the file's MD5 is exactly `md5` (lower-case hex), else 0.
  static int CheckFileMD5(const std::wstring& path, const std::wstring& md5);
  static bool CheckFileSize(const std::wstring& path, double size);

  bool RunProgram(const std::wstring& path);
  // Unpacks update\<name> and applies its file list; false only when the
  // package cannot be opened or unpacked, or its files cannot all be written
  // beside their places (nothing was changed then).
  bool Install(const std::wstring& name, const std::wstring& update_folder);
  // The file written beside its place and renamed over the old one (kept in
  // backup\; the own executable moves aside as KestrovaneUpdate_bak.exe).
  bool ReplaceFile(const std::wstring& source_folder, const std::wstring& path, const std::wstring& file_name);
  void RenameSelf();
  void RestoreSelf();
  void CloseKestrovane();
  void StartKestrovane();
  bool InstallDriver(const std::wstring& driver_file);
  // Ends the processes named `exe` whose program file lies in the program folder.
  void KillProgramInFolder(const std::wstring& exe);
  // Ends the other running copies of the upgrade program (by process id), then this process.
  void EndSelf();

  static std::wstring ExtractionFolderName(const std::wstring& package_name);
  // A zip entry name that stays inside the folder it is unpacked into.
  static bool IsSafeEntryName(const std::wstring& name);
  // PATH of a list entry: empty, or folders below the program folder.
  static bool IsSafeRelativePath(const std::wstring& path);

  const std::wstring& ProgramFolder() const { return folder_; }
  // How long CloseKestrovane waits for the main program (ms of program time).
  DWORD close_wait_ms = 5000;
  // Ends this process at the end of a zip installation (tests leave it off).
  bool end_process = true;

 private:
  bool LoadTokenSetup();
  void FreeTokenSetup();
  std::wstring Target(const std::wstring& path, const std::wstring& file_name) const;

  std::wstring folder_;
  CUser user_;
  VersionFileListReader reader_;
  HMODULE token_lib_ = nullptr;
  ITokenSetup* token_ = nullptr;
};
