// The upgrade server's answer for KestrovaneUpdate: element 0 of "data".
#pragma once

#include <string>

struct PackageVersionInfo {
  std::wstring ownerCode;  // MD5 of the package, 32 lower-case hex digits
  std::wstring verSha256;  // SHA-256 of the package (64 hex digits) where the server gives it
  std::wstring verContent;
  int verContentType = 0;  // 1 a program to run, 2 a zip package with a file list
  int verOprType = 0;      // 1 download then ask, 2 ask first, 3 download and install
  std::wstring verName;
  double verSize = 0;
  std::wstring verUrl;
  std::wstring verVersion;  // empty: no newer version

  void Reset() { *this = PackageVersionInfo(); }
  // `text` is ANSI (GBK). -1 when it is no JSON (the record stays empty).
  // Members of another kind than expected read as empty or 0.
  int Parse(const std::string& text);
};

// A name the server gives that is used as one file or folder name below
// update\: no separators, no drive, not "." or "..".
bool IsPlainName(const std::wstring& name);
