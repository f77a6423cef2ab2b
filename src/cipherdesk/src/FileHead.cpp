#include "FileHead.h"

#include <algorithm>
#include <cctype>

namespace cipherdesk {

const char kMagic[4] = {'1', 'G', 'T', '1'};

namespace {
const char* const kKeys[] = {"KOVA", "CertCn", "CertAlg", "SerialNum", "CertKeyId", "OldFileName", "OldFileType",
                             "EncryptTime"};
}  // namespace

FileHeadInfo::FileHeadInfo() { Reset(); }

void FileHeadInfo::Reset() {
  items.clear();
  for (const char* k : kKeys) items.emplace_back(k, std::string());
}

std::string& FileHeadInfo::operator[](const std::string& key) {
  for (auto& it : items)
    if (it.first == key) return it.second;
  items.emplace_back(key, std::string());
  return items.back().second;
}

std::string FileHeadInfo::Get(const std::string& key) const {
  for (const auto& it : items)
    if (it.first == key) return it.second;
  return std::string();
}

std::string FileHeadInfo::ToText() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "\"" + items[i].first + "\":\"" + items[i].second + "\"";
  }
  return out;
}

void FileHeadInfo::FromText(const std::string& text) {
  for (auto& it : items) it.second = GetHeadValue(text, it.first);
}

std::string GetHeadValue(const std::string& header, const std::string& key) {
  size_t at = header.find(key);
  if (at == std::string::npos) return std::string();
  size_t comma = header.find(',', at);
  std::string piece = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
  size_t colon = piece.find(':');
  if (colon == std::string::npos) return std::string();
  std::string rest = piece.substr(colon + 1);
  size_t first = rest.find('"'), last = rest.rfind('"');
  if (first == std::string::npos || last == std::string::npos || first >= last) return std::string();
  return rest.substr(first + 1, last - first - 1);
}

bool IsPlainFileType(const std::string& type) {
  if (type.size() > 16) return false;
  for (unsigned char c : type)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '.' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      return false;
  return true;
}

bool IsExecutableFileType(const std::string& type) {
  static const char* const kRunnable[] = {
      "exe", "com", "bat", "cmd", "js",  "jse", "vbs", "vbe", "wsf", "wsh", "lnk", "msi", "msp", "scr",
      "ps1", "psm1", "pif", "cpl", "hta", "jar", "reg", "inf", "url", "dll", "sys", "application", "gadget",
      "msc", "scf", "vb"};
  std::string lower = type;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Windows ignores trailing blanks of a file name, so "exe " runs as "exe".
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  for (const char* r : kRunnable)
    if (lower == r) return true;
  return false;
}

uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace cipherdesk
