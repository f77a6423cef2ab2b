// IniFile: reads a whole INI text file (ANSI bytes) into sections and items,
// with the comments that stand before or behind them, and answers lookups by
// section and key. Names are compared byte-wise (case-sensitive). Syntax
// errors are reported as Chinese lines on the error stream; the caller sees
// only the result codes.
//
// "#" and ";" start comments anywhere on a line, so neither a value nor a
// section name can hold them. Used for conf/version.ini; other INI files are
// read with the profile-string functions.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct IniItem {
  std::string key;
  std::string value;
  // Comment lines since the previous entry or header, joined by "\n", then the
  // entry's own trailing comment.
  std::string comment;
};

struct IniSection {
  std::string name;  // empty for the entries before the first header
  std::string comment;
  std::vector<IniItem> items;  // file order; a key may occur more than once
};

class IniFile {
 public:
  IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;
  ~IniFile();

  // 0 when the whole file was read; -1 when it cannot be opened or a fatal
  // syntax error stops the reading (the sections read so far stay).
  int Load(const std::string& path);
  IniSection* GetSection(const std::string& name);
  // 0 with the first matching entry's value and comment; -1 (outputs untouched) when absent.
  int GetValue(const std::string& section, const std::string& key, std::string& value, std::string& comment);
  // The value, empty when absent; *ret gets GetValue's result when ret is given.
  std::string GetStringValue(const std::string& section, const std::string& key, int* ret);
  void Release();

  // One line with its line break; its length, 0 when nothing more was read.
  int GetLine(std::string& out, FILE* fp);
  // Splits at the first separator, both sides trimmed; false when there is none.
  bool Parse(const std::string& line, std::string& key, std::string& value, char separator = '=');
  bool IsComment(const std::string& line);
  void TrimRight(std::string& text, char c);
  void Trim(std::string& text);

  const std::string& FileName() const { return fname_; }

 private:
  std::map<std::string, IniSection*> sections_;
  std::string fname_;
  std::vector<std::string> flags_;
};
