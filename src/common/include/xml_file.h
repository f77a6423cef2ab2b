// TinyXML documents read and written through the host's file functions, so
// that ANSI (GBK) paths reach the file system as the rest of the suite's do.
// Every XML text the suite reads goes through parse_xml.
#pragma once

#include <windows.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>

namespace kova {
// TinyXML steps over a UTF-8 sequence by the length its first byte announces
// without looking for the text's end: a text whose last bytes start a
// sequence would make it read behind its closing zero. Every text reaches it
// with more zeros behind it than the longest step.
constexpr size_t kXmlPadding = 8;

// The text as TinyXML is given it: `text` and kXmlPadding zeros.
inline std::string xml_parse_text(const std::string& text) {
  std::string buf = text;
  buf.append(kXmlPadding, '\0');
  return buf;
}

// Parses `text` (up to its first zero byte) from its padded copy; the
// document is cleared first. False when the document has an error.
inline bool parse_xml(TiXmlDocument& doc, const std::string& text,
                      TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) {
  const std::string buf = xml_parse_text(text);
  doc.Clear();
  doc.Parse(buf.c_str(), nullptr, encoding);
  return !doc.Error();
}

// A file read as TiXmlDocument::LoadFile reads it, line ends as "\n".
inline bool load_xml(TiXmlDocument& doc, const std::string& ansi_path,
                     TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) {
  FILE* f = nullptr;
  if (fopen_s(&f, ansi_path.c_str(), "rb") != 0 || !f) return false;
  std::string bytes;
  char chunk[8192];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
  const bool read = !std::ferror(f);
  fclose(f);
  if (!read) return false;
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return parse_xml(doc, text, encoding);
}

inline bool save_xml(const TiXmlDocument& doc, const std::string& ansi_path) {
  FILE* f = nullptr;
  if (fopen_s(&f, ansi_path.c_str(), "wb") != 0 || !f) return false;
  bool ok = doc.SaveFile(f);
  return fclose(f) == 0 && ok;
}
}  // namespace kova
