// The logon start of the desktop. Windows starts at logon what the Run keys
// name; the desktop starts what the user's XDG autostart folder holds. A value
// written under a Run key (the machine's, its 32-bit twin, or the user's)
// becomes an autostart entry of the user; deleting the value removes it.
//
// Only a machine root that is the user's own reaches the desktop: the launcher
// says so with KOVA_DESKTOP=1 (or the root holds a file "desktop"); a demo or
// a test's root never writes into the user's ~/.config. KOVA_DESKTOP=0 keeps
// any root to itself.
//
// The entry starts the program through the launcher, "kova run <program
// relative to the program folder> [args]", where the launcher is installed
// (KOVA_LAUNCHER names it, or /usr/bin/kova exists). Elsewhere (a build tree,
// the demo) it starts the program itself with its machine root:
// "env KOVA_ROOT=<root> <program's Linux path> [args]".
#include "host/extras.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "registry_internal.h"
#include "desktop.h"
#include "store.h"

namespace host::reg::desktop {

bool wanted() {
  if (const char* v = std::getenv("KOVA_DESKTOP")) return std::string(v) == "1";
  struct stat st {};
  return ::stat((machine_root() + "/desktop").c_str(), &st) == 0;
}

namespace {
std::string xdg_home(const char* var, const char* fallback) {
  if (const char* x = std::getenv(var); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + fallback;
}

bool is_file(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string launcher() {
  if (const char* l = std::getenv("KOVA_LAUNCHER"); l && *l) return l;
  if (::access("/usr/bin/kova", X_OK) == 0) return "kova";
  return "";
}
}  // namespace

std::string config_home() { return xdg_home("XDG_CONFIG_HOME", "/.config"); }
std::string data_home() { return xdg_home("XDG_DATA_HOME", "/.local/share"); }

// The program and arguments of a Run value. An unquoted path with blanks
// ("C:\Program Files\X\Warden.exe") is read as Windows reads it: the longest
// prefix ending at a blank that names a file is the program.
bool split_command(const std::wstring& command, std::string* program, std::vector<std::wstring>* args) {
  std::wstring c = command;
  while (!c.empty() && (c.back() == L' ' || c.back() == L'\t')) c.pop_back();
  size_t start = c.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return false;
  c = c.substr(start);
  if (c[0] != L'"') {
    for (size_t end = c.size();; end = c.rfind(L' ', end - 1)) {
      const std::wstring prefix = c.substr(0, end);
      const std::string unix = unix_path(prefix);
      if (is_file(unix)) {
        *program = unix;
        *args = end < c.size() ? split_command_line(L"x " + c.substr(end + 1)) : std::vector<std::wstring>{L"x"};
        args->erase(args->begin());
        return true;
      }
      if (end == 0 || end == std::wstring::npos) break;
    }
  }
  std::vector<std::wstring> items = split_command_line(c);
  if (items.empty()) return false;
  *program = unix_path(items[0]);
  items.erase(items.begin());
  *args = items;
  return !program->empty();
}

// One argument of an Exec line: quoted where it must be, with the quoting
// rule's escapes, and the string rule's backslash doubling applied over them.
std::string exec_arg(const std::string& a) {
  bool plain = !a.empty();
  for (char c : a)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string("/._-+=:,@").find(c) != std::string::npos))
      plain = false;
  if (plain) return a;
  std::string q = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string exec_line(const std::string& program, const std::vector<std::wstring>& args, const char* file_token) {
  std::string line;
  const std::string folder = program_dir_unix() + "/";
  const std::string kova = launcher();
  if (!kova.empty() && program.compare(0, folder.size(), folder) == 0) {
    line = exec_arg(kova) + " run " + exec_arg(program.substr(folder.size()));
  } else {
    line = "env " + exec_arg("KOVA_ROOT=" + machine_root()) + " " + exec_arg(program);
  }
  for (const auto& a : args) line += " " + (file_token && a == L"%1" ? std::string(file_token) : exec_arg(utf8(a)));
  return line;
}

// A desktop entry's string value: one line, backslashes escaped.
std::string entry_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool write_whole(const std::string& path, const std::string& text, int mode) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
}

}  // namespace host::reg::desktop

namespace host::reg {
using namespace desktop;
namespace {

// The Run key a physical key path is, as the entry's name starts: empty for
// any other key.
std::string run_key_kind(const std::wstring& folded) {
  static const std::wstring tail = L"\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
  if (folded == L"HKEY_LOCAL_MACHINE\\SOFTWARE" + tail) return "machine";
  if (folded == L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE" + tail) return "machine32";
  if (folded == fold(L"HKEY_USERS\\" + from_utf8(user_name()) + L"\\SOFTWARE") + tail) return "user";
  return "";
}

// A file name of the value's name: letters, digits, '-' and '_' as they are,
// every other byte of its UTF-8 as _XX.
std::string entry_file(const std::string& kind, const std::wstring& value_name) {
  std::string out = "kova-" + kind + "-";
  for (unsigned char c : utf8(value_name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "_%02X", c);
      out += b;
    }
  }
  return out + ".desktop";
}

}  // namespace

void reflect_run_value(const std::wstring& physical_key, const std::wstring& name, const Value* value) {
  const std::string kind = run_key_kind(fold(physical_key));
  if (kind.empty() || !wanted()) return;
  const std::string home = config_home();
  if (home.empty()) return;
  const std::string dir = home + "/autostart";
  const std::string file = dir + "/" + entry_file(kind, name);
  std::string program;
  std::vector<std::wstring> args;
  const bool runs = value && (value->type == REG_SZ || value->type == REG_EXPAND_SZ) &&
                    split_command(from_utf16(value->data.data(), value->data.size()).c_str(), &program, &args);
  if (!runs) {
    ::unlink(file.c_str());
    return;
  }
  const std::wstring where = (kind == "user" ? L"HKEY_CURRENT_USER" : L"HKEY_LOCAL_MACHINE") +
                             physical_key.substr(physical_key.find(L'\\', kind == "user" ? 11 : 0));
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_text(utf8(name)) +
                     "\nComment=" + entry_text(utf8(where) + "\\" + utf8(name)) + "\nExec=" + exec_line(program, args) +
                     "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  make_dirs(dir);
  write_whole(file, text);
}

}  // namespace host::reg
