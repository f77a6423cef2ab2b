#include "IniFile.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kLineChunk = 2048;

[[noreturn]] void out_of_memory() {
  std::fprintf(stderr, "no enough memory!exit!\n");
  std::exit(-1);
}
}  // namespace

IniFile::IniFile() : flags_{"#", ";"} {}

IniFile::~IniFile() { Release(); }

void IniFile::Release() {
  fname_.clear();
  for (auto& s : sections_) delete s.second;
  sections_.clear();
}

int IniFile::GetLine(std::string& out, FILE* fp) {
  size_t cap = kLineChunk;
  char* buf = static_cast<char*>(std::calloc(cap, 1));
  if (!buf) out_of_memory();
  size_t len = 0;
  for (;;) {
    char* piece = buf + len;
    if (!std::fgets(piece, static_cast<int>(cap - len), fp)) break;
    size_t n = std::strlen(piece);
    if (n == 0) break;
    len += n;
    if (buf[len - 1] == '\n' || std::feof(fp)) break;
    // A line longer than the buffer: grow by another chunk and read on.
    char* bigger = static_cast<char*>(std::realloc(buf, len + kLineChunk));
    if (!bigger) {
      std::free(buf);
      out_of_memory();
    }
    buf = bigger;
    cap = len + kLineChunk;
  }
  out.assign(buf, std::strlen(buf));
  std::free(buf);
  return static_cast<int>(out.size());
}

bool IniFile::IsComment(const std::string& line) {
  for (const auto& f : flags_)
    if (line.size() >= f.size() && line.compare(0, f.size(), f) == 0) return true;
  return false;
}

void IniFile::TrimRight(std::string& text, char c) {
  while (!text.empty() && text.back() == c) text.pop_back();
}

void IniFile::Trim(std::string& text) {
  size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  size_t e = text.size();
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  text = text.substr(b, e - b);
}

bool IniFile::Parse(const std::string& line, std::string& key, std::string& value, char separator) {
  size_t pos = line.find(separator);
  if (pos == std::string::npos) return false;
  key = line.substr(0, pos);
  value = line.substr(pos + 1);
  Trim(key);
  Trim(value);
  return true;
}

int IniFile::Load(const std::string& path) {
  Release();
  fname_ = path;
  FILE* fp = nullptr;
  if (fopen_s(&fp, path.c_str(), "r") != 0 || !fp) return -1;

  auto* unnamed = new IniSection;
  sections_[""] = unnamed;
  IniSection* current = unnamed;
  std::string comment;
  std::string line;
  while (GetLine(line, fp) > 0) {
    TrimRight(line, '\n');
    TrimRight(line, '\r');
    Trim(line);
    if (!IsComment(line)) {
      for (const auto& f : flags_) {
        size_t pos = line.find(f);
        if (pos == std::string::npos) continue;
        comment += line.substr(pos);
        line.erase(pos);
      }
    }
    Trim(line);
    if (line.empty()) continue;

    if (line[0] == '[') {
      current = nullptr;
      size_t close = line.find(']');
      if (close == std::string::npos) {
        std::fclose(fp);
        std::fprintf(stderr, "没有找到匹配的]\n");
        return -1;
      }
      std::string name = line.substr(1, close - 1);
      if (name.empty()) {
        std::fprintf(stderr, "段为空\n");
        continue;
      }
      if (sections_.count(name)) {
        std::fclose(fp);
        std::fprintf(stderr, "此段已存在:%s\n", name.c_str());
        return -1;
      }
      auto* section = new IniSection;
      section->name = name;
      section->comment = comment;
      sections_[name] = section;
      current = section;
      comment.clear();
      continue;
    }
    if (IsComment(line)) {
      if (comment.empty())
        comment = line;
      else
        comment += "\n" + line;
      continue;
    }
    std::string key, value;
    if (!Parse(line, key, value)) {
      std::fprintf(stderr, "解析参数失败[%s]\n", line.c_str());
    } else if (!current) {
      // After an empty header the entries belong to no section until the next valid one.
      std::fprintf(stderr, "参数不属于任何段[%s]\n", line.c_str());
    } else {
      current->items.push_back(IniItem{key, value, comment});
    }
    comment.clear();
  }
  std::fclose(fp);
  return 0;
}

IniSection* IniFile::GetSection(const std::string& name) {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : it->second;
}

int IniFile::GetValue(const std::string& section, const std::string& key, std::string& value,
                      std::string& comment) {
  IniSection* s = GetSection(section);
  if (!s) return -1;
  for (const auto& item : s->items) {
    if (item.key == key) {
      value = item.value;
      comment = item.comment;
      return 0;
    }
  }
  return -1;
}

std::string IniFile::GetStringValue(const std::string& section, const std::string& key, int* ret) {
  std::string value, comment;
  int r = GetValue(section, key, value, comment);
  if (ret) *ret = r;
  return value;
}
