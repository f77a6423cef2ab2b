// An installation of files into the program folder that a kill or a full
// disk cannot leave half done. Every new file is first written whole beside
// its place (<target>.kovanew, flushed) and the old one copied into backup\;
// only then does the journal update\install.journal say that the files go
// in, and each takes its place by one rename over the old file. A later
// start of an upgrade program finishes a journal that says so (the renames
// left are made) and undoes one that was cut while the files were written
// aside (they are removed; the old files were not touched then).
//
// The journal is text in UTF-8: the state ("staging" or "commit") on the
// first line, then one line per file: its full path, a tab, and the name
// the old file moves to before the new one comes in (the running upgrade
// program's own file, which can be renamed but not replaced), or nothing.
#pragma once

#include <string>
#include <vector>

class InstallJournal {
 public:
  // `program_folder` ends with a backslash.
  explicit InstallJournal(std::wstring program_folder);

  // Writes `source` whole beside `target`, and first copies an existing
  // `target` to backup\<backup_name> when a name is given. False when
  // either could not be written (a full disk): nothing of this file is left
  // aside then, and the caller abandons the installation.
  bool Stage(const std::wstring& source, const std::wstring& target, const std::wstring& backup_name,
             const std::wstring& aside = L"");
  // From now on the staged files go in, even after a kill. False when the
  // journal could not be written: abandon then.
  bool Commit();
  // Puts the staged file of `target` in place; true when the new file is there.
  bool Place(const std::wstring& target);
  // Places what is left and removes the journal.
  void Finish();
  // Removes the staged files and the journal; the old files stay.
  void Abandon();

  // At a start: finishes a committed installation, undoes a cut one.
  static void Recover(const std::wstring& program_folder);
  static std::wstring StagedPath(const std::wstring& target) { return target + L".kovanew"; }

 private:
  struct File {
    std::wstring target, aside;
  };
  bool Write(const char* state);
  bool PlaceFile(const File& file);

  std::wstring folder_;
  std::wstring journal_;
  std::vector<File> files_;
};

// Copies `from` to `to` through `to`.kovanew and a rename, flushed: `to` is
// never seen half written. False (and nothing left aside) when it failed.
bool CopyFileWhole(const std::wstring& from, const std::wstring& to);
