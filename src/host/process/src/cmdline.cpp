// Command lines: the Windows splitting rules and the process's own line.
#include "host/extras.h"
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "host/codepage.h"
#include "host/process.h"
#include "cmdline_rules.h"

namespace host {
namespace {
bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

size_t split_program_item(const std::wstring& line, std::wstring* program) {
  size_t i = 0;
  program->clear();
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program->push_back(line[i++]);
    if (i < line.size()) ++i;  // the closing quote
  } else {
    while (i < line.size() && !blank(line[i])) program->push_back(line[i++]);
  }
  return i;
}

std::vector<std::wstring> split_arguments(const std::wstring& line, size_t from) {
  std::vector<std::wstring> items;
  size_t i = from;
  const size_t n = line.size();
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::wstring item;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == L'\\') {
        size_t count = 0;
        while (i < n && line[i] == L'\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          item.append(count / 2, L'\\');
          if (count % 2) {
            item.push_back(L'"');
            ++i;
          }
          // An even count leaves the quote to toggle the quoting below.
        } else {
          item.append(count, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          item.push_back(L'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        item.push_back(line[i++]);
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> items(1);
  size_t i = split_program_item(line, &items[0]);
  auto rest = split_arguments(line, i);
  items.insert(items.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return items;
}

std::wstring quote_argument(const std::wstring& item) {
  if (!item.empty() && item.find_first_of(L" \t\"\n\v") == std::wstring::npos) return item;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : item) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring join_command_line(const std::vector<std::wstring>& items) {
  std::wstring out;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k == 0) {
      // The program item takes no escapes: quote it whole when it has blanks.
      std::wstring program;
      for (wchar_t c : items[0])
        if (c != L'"') program.push_back(c);
      bool quote = program.empty() || program.find_first_of(L" \t") != std::wstring::npos;
      out += quote ? L"\"" + program + L"\"" : program;
    } else {
      out += L' ';
      out += quote_argument(items[k]);
    }
  }
  return out;
}

const std::vector<std::wstring>& own_arguments() {
  static const std::vector<std::wstring> args = [] {
    std::vector<std::wstring> v;
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      v.push_back(from_utf8(all.substr(start, end - start)));
      start = end + 1;
    }
    // A desktop's file manager hands over the Linux path of the chosen file;
    // a Windows program reads "/home/u/x" as a path on its current drive.
    // Where that names a real file the drive does not hold, the argument is
    // the file's Windows name (Z:\home\u\x, or its drive's where it lies in
    // the machine).
    for (size_t k = 1; k < v.size(); ++k) {
      const std::string item = utf8(v[k]);
      struct stat st {};
      if (item.size() < 2 || item[0] != '/' || item[1] == '/' || ::stat(item.c_str(), &st) != 0) continue;
      if (unix_path(v[k]) != item) v[k] = windows_path(item);
    }
    return v;
  }();
  return args;
}
}  // namespace host

LPWSTR GetCommandLineW() {
  static std::wstring* line = new std::wstring(host::join_command_line(host::own_arguments()));
  return line->data();
}

LPSTR GetCommandLineA() {
  static std::string* line = new std::string(host::to_bytes(GetCommandLineW()));
  return line->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (!command_line || !count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> items;
  if (!*command_line) {
    // An empty line stands for the running program alone.
    const auto& own = host::own_arguments();
    items.push_back(own.empty() ? std::wstring() : own[0]);
  } else {
    items = host::split_command_line(command_line);
  }
  size_t chars = 0;
  for (auto& s : items) chars += s.size() + 1;
  size_t head = (items.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<char*>(std::malloc(head + chars * sizeof(wchar_t)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + head);
  for (size_t k = 0; k < items.size(); ++k) {
    argv[k] = text;
    std::memcpy(text, items[k].c_str(), (items[k].size() + 1) * sizeof(wchar_t));
    text += items[k].size() + 1;
  }
  argv[items.size()] = nullptr;
  *count = static_cast<int>(items.size());
  return argv;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
