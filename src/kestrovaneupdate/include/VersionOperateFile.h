// VersionOperate.xml: per offered version of the suite, what the user or the
// server decided (Version_Type) and how far download and installation went
// (Status). It lives in <short local application data>\KestrovaneUpdate\.
// Elements are only appended; lookups and updates use the first element of a
// version.
#pragma once

#include <string>

#include "CUser.h"
#include "XmlDocFile.h"

struct VersionOperateRecord {
  std::wstring Version_No;
  std::wstring Version_Type;  // "0" accepted, "1" installation postponed, "2" declined
  std::wstring Operate_Time;
  std::wstring Status;  // "0" not downloaded, "1" downloaded, "2" installed
  std::wstring Update_Content;
  std::wstring Last_Time;
};

class VersionOperateFile {
 public:
  // Locates (and creates) the file in the user's local application data.
  VersionOperateFile();
  // The file at `path` (ANSI), created when missing.
  explicit VersionOperateFile(const std::string& path);

  // 0 and the record filled from the first element whose "no" equals the
  // version; -1 and an empty record when there is none.
  int Find(const std::string& version);
  // Appends the current record and writes the file: 0 or -1.
  int Save();
  // Sets every child `field` of the version's first element and writes: 0 or -1.
  int UpdateField(const std::string& version, const std::string& field, const std::string& value);
  int ClearAll();
  void ResetRecord() { record_ = VersionOperateRecord(); }

  VersionOperateRecord& Record() { return record_; }
  const std::string& Path() const { return doc_.Path(); }
  static std::string DefaultPath();

 private:
  void Open(const std::string& path);
  TiXmlElement* FindElement(const std::string& version);

  VersionOperateRecord record_;
  XmlDocFile doc_;
  CUser user_;
};
