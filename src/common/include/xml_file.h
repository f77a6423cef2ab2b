// TinyXML documents read and written through the host's file functions, so
// that ANSI (GBK) paths reach the file system as the rest of the suite's do.
#pragma once

#include <windows.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>

namespace kova {
inline bool load_xml(TiXmlDocument& doc, const std::string& ansi_path) {
  FILE* f = nullptr;
  if (fopen_s(&f, ansi_path.c_str(), "rb") != 0 || !f) return false;
  bool ok = doc.LoadFile(f);
  fclose(f);
  return ok;
}
inline bool save_xml(const TiXmlDocument& doc, const std::string& ansi_path) {
  FILE* f = nullptr;
  if (fopen_s(&f, ansi_path.c_str(), "wb") != 0 || !f) return false;
  bool ok = doc.SaveFile(f);
  return fclose(f) == 0 && ok;
}
}  // namespace kova
