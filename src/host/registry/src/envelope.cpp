// The envelope file type on the desktop. Explorer finds CipherDesk's ".kova"
// type, its open command and its verbs under HKEY_CLASSES_ROOT; the desktop
// finds a type in shared-mime-info, its application in a desktop entry and
// mimeapps.list, and the verbs in each file manager's own folder (Nemo's
// actions, KDE's service menus, Nautilus's scripts). Whenever a key of the
// type or of the verb of all files changes, the desktop's copy is written
// afresh from what the registry holds, and removed with the keys. The same
// guard and Exec lines as the logon start apply (desktop.h).
#include "host/extras.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "host/codepage.h"
#include "registry_internal.h"

extern char** environ;

namespace host::reg {
namespace {
using namespace desktop;

const char kType[] = "application/x-kova-envelope";
const char kIconName[] = "application-x-kova-envelope";
const char kEntry[] = "kova-cipherdesk-envelope.desktop";
const char kPrefix[] = "kova-cipherdesk-";
// Marks the Nautilus scripts written here: their names are the verbs' own.
const char kScriptMark[] = "# kova-cipherdesk verb";

std::wstring hkcr_text(const std::wstring& key, const wchar_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"";
  std::vector<wchar_t> buf(4096);
  DWORD size = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t)), type = 0;
  const LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
  return std::wstring(buf.data());
}

bool hkcr_exists(const std::wstring& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::vector<std::wstring> hkcr_sub_keys(const std::wstring& key) {
  std::vector<std::wstring> out;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, cch);
  }
  RegCloseKey(k);
  return out;
}

std::string read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Writes a file only when its text changes; true when it did.
bool put(const std::string& path, const std::string& text, int mode = 0644) {
  if (exists(path) && read_whole(path) == text) {
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return false;
  }
  const size_t cut = path.find_last_of('/');
  make_dirs(path.substr(0, cut));
  return write_whole(path, text, mode);
}

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Runs a tool of the desktop with its arguments (no shell); a missing tool is
// no fault: the desktop reads the files at its next start.
void run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// The first 32-bit or 24-bit bitmap of an .ico as a PNG (an image stored as
// PNG already is taken as it is); empty when the file has neither.
void be32(std::string* out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((v >> s) & 0xFF));
}

void png_chunk(std::string* out, const char* kind, const std::string& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(kind, 4) + data;
  out->append(body);
  be32(out, static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::uint32_t le(const std::string& b, size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

std::string ico_to_png(const std::string& ico) {
  if (ico.size() < 22 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return "";
  const size_t count = le(ico, 4, 2);
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const size_t size = le(ico, 6 + 16 * i + 8, 4), at = le(ico, 6 + 16 * i + 12, 4);
    if (at > ico.size() || size > ico.size() - at || size < 40) continue;
    const std::string img = ico.substr(at, size);
    if (img.compare(0, 4, "\x89PNG") == 0) return img;
    const std::uint32_t header = le(img, 0, 4), w = le(img, 4, 4), h2 = le(img, 8, 4), bpp = le(img, 14, 2);
    const std::uint32_t h = h2 / 2;
    if (header < 40 || w == 0 || w > 256 || h == 0 || h > 256 || (bpp != 32 && bpp != 24) || le(img, 16, 4) != 0)
      continue;
    const size_t stride = ((w * bpp / 8) + 3) / 4 * 4, mask_stride = ((w + 31) / 32) * 4;
    if (header + stride * h > img.size()) continue;
    const bool has_mask = bpp == 24 && header + stride * h + mask_stride * h <= img.size();
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
      raw.push_back(0);
      const size_t row = header + stride * (h - 1 - y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const size_t p = row + x * (bpp / 8);
        raw.push_back(img[p + 2]);
        raw.push_back(img[p + 1]);
        raw.push_back(img[p]);
        char alpha = bpp == 32 ? img[p + 3] : static_cast<char>(0xFF);
        if (has_mask) {
          const size_t m = header + stride * h + mask_stride * (h - 1 - y) + x / 8;
          if (static_cast<unsigned char>(img[m]) & (0x80 >> (x % 8))) alpha = 0;
        }
        raw.push_back(alpha);
      }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
      return "";
    packed.resize(packed_size);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(&ihdr, w);
    be32(&ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    png_chunk(&png, "IHDR", ihdr);
    png_chunk(&png, "IDAT", packed);
    png_chunk(&png, "IEND", "");
    return png;
  }
  return "";
}

// A verb as the desktop shows it: the name Explorer shows and its command.
struct Verb {
  std::string name;     // the verb key's name
  std::string id;       // an action name: the command's verb, or verbN
  std::string program;  // Linux path
  std::vector<std::wstring> args;
};

std::vector<Verb> verbs_of(const std::wstring& type_key, const std::set<std::wstring>& skip_commands) {
  std::vector<Verb> out;
  for (const auto& name : hkcr_sub_keys(type_key + L"\\shell")) {
    if (fold(name) == L"OPEN") continue;
    const std::wstring command = hkcr_text(type_key + L"\\shell\\" + name + L"\\command", L"");
    if (command.empty() || skip_commands.count(command)) continue;
    Verb v;
    v.name = utf8(name);
    if (!split_command(command, &v.program, &v.args)) continue;
    std::string id = v.args.empty() ? "" : utf8(v.args[0]);
    for (char c : id)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) id.clear();
    v.id = id.empty() ? "verb" + std::to_string(out.size() + 1) : id;
    out.push_back(v);
  }
  return out;
}

std::set<std::wstring> commands_of(const std::wstring& type_key) {
  std::set<std::wstring> out;
  for (const auto& name : hkcr_sub_keys(type_key + L"\\shell"))
    out.insert(hkcr_text(type_key + L"\\shell\\" + name + L"\\command", L""));
  return out;
}

// A Nautilus script: the file manager runs it in the files' folder with their
// names as arguments.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string script_of(const Verb& v) {
  // The script starts the program as the entries do: through the launcher,
  // or with its machine root.
  std::string start = exec_line(v.program, {});
  if (start.rfind("env ", 0) == 0) start = "env " + sh_quote("KOVA_ROOT=" + machine_root()) + " " + sh_quote(v.program);
  for (const auto& a : v.args) start += " " + (a == L"%1" ? std::string("\"$f\"") : sh_quote(utf8(a)));
  return "#!/bin/sh\n" + std::string(kScriptMark) +
         "\nfor f in \"$@\"; do\n  case $f in /*) ;; *) f=\"$PWD/$f\" ;; esac\n  " + start + "\ndone\n";
}

// Sets or removes the type's default application in mimeapps.list, leaving
// every other line as it is.
void set_default_application(const std::string& file, bool on) {
  std::vector<std::string> lines;
  {
    std::istringstream in(read_whole(file));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  const std::string key = std::string(kType) + "=";
  const std::string wanted_line = key + kEntry + ";";
  std::vector<std::string> out;
  bool in_section = false, placed = false, found_section = false;
  for (const auto& l : lines) {
    if (!l.empty() && l[0] == '[') {
      if (in_section && on && !placed) out.push_back(wanted_line), placed = true;
      in_section = l == "[Default Applications]";
      found_section = found_section || in_section;
      out.push_back(l);
      if (in_section && on && !placed) out.push_back(wanted_line), placed = true;
      continue;
    }
    if (in_section && l.compare(0, key.size(), key) == 0) continue;
    out.push_back(l);
  }
  if (on && !found_section) {
    out.push_back("[Default Applications]");
    out.push_back(wanted_line);
  }
  std::string text;
  for (const auto& l : out) text += l + "\n";
  if (text == read_whole(file)) return;
  if (!on && !exists(file)) return;
  put(file, text);
}

void remove_ours(const std::string& dir, const std::set<std::string>& keep) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name, p = dir + "/" + n;
    if (n == "." || n == ".." || keep.count(p)) continue;
    if (n.rfind(kPrefix, 0) == 0 || read_whole(p).find(kScriptMark) != std::string::npos) gone.push_back(p);
  }
  ::closedir(d);
  for (const auto& p : gone) remove(p);
}

void sync_envelope() {
  const std::string data = data_home(), config = config_home();
  if (data.empty() || config.empty()) return;
  const std::string mime_dir = data + "/mime";
  const std::string xml = mime_dir + "/packages/kova-envelope.xml";
  const std::string icon = data + "/icons/hicolor/16x16/mimetypes/" + kIconName + ".png";
  const std::string apps = data + "/applications", entry = apps + "/" + kEntry;
  const std::string nemo = data + "/nemo/actions", kio = data + "/kio/servicemenus",
                    scripts = data + "/nautilus/scripts";
  std::set<std::string> keep;

  const bool type = hkcr_exists(L".kova");
  bool mime_changed = false;
  if (type) {
    mime_changed = put(xml, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                        "  <mime-type type=\"") +
                                kType + "\">\n    <comment>Kova envelope</comment>\n    <icon name=\"" + kIconName +
                                "\"/>\n    <glob pattern=\"*.kova\"/>\n  </mime-type>\n</mime-info>\n");
    const std::string png = ico_to_png(read_whole(unix_path(hkcr_text(L".kova\\DefaultIcon", L""))));
    if (!png.empty())
      put(icon, png);
    else
      remove(icon);
  } else {
    mime_changed = remove(xml);
    remove(icon);
  }

  // The open command is the type's application; the verbs of the type are its actions.
  std::string open_program;
  std::vector<std::wstring> open_args;
  const bool opens = type && split_command(hkcr_text(L".kova\\shell\\open\\command", L""), &open_program, &open_args);
  const std::set<std::wstring> all_commands = commands_of(L"*");
  const std::vector<Verb> all_verbs = verbs_of(L"*", {});
  const std::vector<Verb> type_verbs = type ? verbs_of(L".kova", {}) : std::vector<Verb>{};
  const std::vector<Verb> type_only = type ? verbs_of(L".kova", all_commands) : std::vector<Verb>{};
  if (opens) {
    std::string text =
        "[Desktop Entry]\nType=Application\nName=CipherDesk\nComment=" + entry_text(utf8(L"HKEY_CLASSES_ROOT\\.kova")) +
        "\nExec=" + exec_line(open_program, open_args, "%f") + "\nIcon=" + kIconName + "\nMimeType=" + kType +
        ";\nNoDisplay=true\nTerminal=false\n";
    if (!type_verbs.empty()) {
      text += "Actions=";
      for (const auto& v : type_verbs) text += v.id + ";";
      text += "\n";
      for (const auto& v : type_verbs)
        text += "\n[Desktop Action " + v.id + "]\nName=" + entry_text(v.name) +
                "\nExec=" + exec_line(v.program, v.args, "%f") + "\n";
    }
    if (put(entry, text)) run_tool({"update-desktop-database", apps});
    keep.insert(entry);
  } else if (remove(entry)) {
    run_tool({"update-desktop-database", apps});
  }
  set_default_application(config + "/mimeapps.list", opens);

  // The file managers: the verb of all files on every file, the type's own verbs on envelopes.
  struct Scope {
    const std::vector<Verb>* verbs;
    const char* tag;
    std::string extensions, mime;
  };
  for (const Scope& s : {Scope{&all_verbs, "all", "any;", "all/allfiles;"},
                         Scope{&type_only, "envelope", "kova;", std::string(kType) + ";"}}) {
    for (const auto& v : *s.verbs) {
      const std::string n = nemo + "/" + kPrefix + s.tag + "-" + v.id + ".nemo_action";
      put(n, "[Nemo Action]\nName=" + entry_text(v.name) + "\nComment=" + entry_text(v.name) +
                 "\nExec=" + exec_line(v.program, v.args, "%F") + "\nSelection=s\nExtensions=" + s.extensions + "\n");
      keep.insert(n);
      const std::string sc = scripts + "/" + v.name;
      put(sc, script_of(v), 0755);
      keep.insert(sc);
    }
    if (s.verbs->empty()) continue;
    std::string menu = "[Desktop Entry]\nType=Service\nMimeType=" + s.mime + "\nActions=";
    for (const auto& v : *s.verbs) menu += v.id + ";";
    menu += "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    for (const auto& v : *s.verbs)
      menu += "\n[Desktop Action " + v.id + "]\nName=" + entry_text(v.name) +
              "\nExec=" + exec_line(v.program, v.args, "%f") + "\n";
    const std::string k = kio + "/" + kPrefix + s.tag + ".desktop";
    put(k, menu, 0755);
    keep.insert(k);
  }
  remove_ours(nemo, keep);
  remove_ours(kio, keep);
  remove_ours(scripts, keep);

  if (mime_changed) run_tool({"update-mime-database", mime_dir});
}

}  // namespace

void reflect_classes_key(const std::wstring& below_classes) {
  const std::wstring f = fold(below_classes);
  static const std::wstring type = L".KOVA", all_verb = fold(L"*\\shell\\CA文件加密");
  auto under = [&](const std::wstring& k) {
    return f.compare(0, k.size(), k) == 0 && (f.size() == k.size() || f[k.size()] == L'\\');
  };
  if (!under(type) && !under(all_verb) && !(all_verb.compare(0, f.size(), f) == 0 && !f.empty())) return;
  if (!wanted()) return;
  sync_envelope();
}

// The physical path of a key written through HKEY_LOCAL_MACHINE or the user's
// hive, below the Classes key it lies in; empty when it lies in none.
std::wstring below_classes(const std::wstring& physical_key) {
  const std::wstring f = fold(physical_key);
  for (const std::wstring& c : {fold(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\"),
                                fold(L"HKEY_USERS\\" + from_utf8(user_name()) + L"\\SOFTWARE\\Classes\\")})
    if (f.compare(0, c.size(), c) == 0) return physical_key.substr(c.size());
  return L"";
}

}  // namespace host::reg
