#include "host/extras.h"
#include "host/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/codepage.h"
#include "host/crash.h"
#include "host/files.h"
#include "host/process.h"

namespace host {
namespace {

struct SystemModule {
  std::wstring file_name;  // lower case, with ".dll"
  std::map<std::string, FARPROC> exports;
};

struct Registry {
  std::mutex lock;
  std::map<void*, int> loaded;  // dlopen handles handed out, with their counts
  std::map<std::wstring, std::unique_ptr<SystemModule>> system;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives static destructors
  return *r;
}

// The loader lock: as on Windows, one library is loaded or freed at a time,
// and its initialisers and destructors run with the lock held (they may load
// and free libraries themselves, hence recursive). What a library's
// initialisers set up in one thread is then ordered before another thread's
// use of the library, also for tools that do not see inside the system loader.
std::recursive_mutex& loader_lock() {
  static auto* m = new std::recursive_mutex;  // outlives static destructors
  return *m;
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

std::wstring file_part(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Windows adds ".dll" to a name without an extension; a trailing dot means
// "no extension, add none".
std::wstring with_extension(std::wstring name) {
  std::wstring f = file_part(name);
  if (!f.empty() && f.back() == L'.') {
    name.pop_back();
    return name;
  }
  if (f.find(L'.') == std::wstring::npos) name += L".dll";
  return name;
}

template <class F>
FARPROC as_farproc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

SystemModule* system_module_locked(const std::wstring& file_name, bool create) {
  auto& reg = registry();
  std::wstring key = lower(file_name);
  auto it = reg.system.find(key);
  if (it != reg.system.end()) return it->second.get();
  if (key == L"kernel32.dll") {
    auto m = std::make_unique<SystemModule>();
    m->file_name = key;
    m->exports["IsWow64Process"] = as_farproc(&IsWow64Process);
    m->exports["SetUnhandledExceptionFilter"] = as_farproc(&SetUnhandledExceptionFilter);
    m->exports["GetSystemWow64DirectoryW"] = as_farproc(&GetSystemWow64DirectoryW);
    return (reg.system[key] = std::move(m)).get();
  }
  if (!create) return nullptr;
  auto m = std::make_unique<SystemModule>();
  m->file_name = key;
  return (reg.system[key] = std::move(m)).get();
}

// A system library named bare or by its System32 path.
SystemModule* find_system_module(const std::wstring& name) {
  std::wstring n = lower(with_extension(name));
  std::wstring f = file_part(n);
  if (f != n) {
    std::wstring folder = n.substr(0, n.size() - f.size() - 1);
    if (folder != L"c:\\windows\\system32" && folder != L"c:\\windows\\syswow64") return nullptr;
  }
  std::lock_guard<std::mutex> g(registry().lock);
  return system_module_locked(f, false);
}

bool is_system_handle(HMODULE h) {
  auto& reg = registry();
  for (auto& kv : reg.system)
    if (reinterpret_cast<HMODULE>(kv.second.get()) == h) return true;
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_absolute(const std::wstring& name) {
  return (name.size() >= 3 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/')) ||
         (!name.empty() && (name[0] == L'\\' || name[0] == L'/'));
}

// The file to load, or empty. unix_path matches missing components without
// regard to case.
std::string locate(const std::wstring& name) {
  if (is_absolute(name)) {
    std::string p = unix_path(name);
    return exists(p) ? p : std::string();
  }
  for (const std::wstring& dir : {program_dir(), std::wstring(L"C:\\Windows\\System32")}) {
    if (dir.empty()) continue;
    std::string p = unix_path(dir + L"\\" + name);
    if (exists(p)) return p;
  }
  return {};
}

// The identification and machine fields of an ELF header, where a library
// built for another processor differs from the running program.
struct ElfKind {
  unsigned char ident_class = 0, ident_data = 0;
  std::uint16_t machine = 0;
  bool elf = false;
};

ElfKind elf_kind(const char* path) {
  ElfKind k;
  unsigned char head[20] = {};
  FILE* f = std::fopen(path, "rb");
  if (!f) return k;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n < sizeof head || std::memcmp(head, "\177ELF", 4) != 0) return k;
  k.elf = true;
  k.ident_class = head[4];
  k.ident_data = head[5];
  // e_machine in the file's own byte order.
  k.machine = head[5] == 2 ? static_cast<std::uint16_t>(head[18] << 8 | head[19])
                           : static_cast<std::uint16_t>(head[19] << 8 | head[18]);
  return k;
}

// The Windows code of a library that exists but would not load: a file that
// is no library of this processor is a bad image (as a 64-bit DLL is to a
// 32-bit program); one whose imports cannot be resolved names a missing
// procedure or a missing module, as the Windows loader tells them apart.
DWORD load_error(const std::string& path, const char* why) {
  static const ElfKind own = elf_kind("/proc/self/exe");
  const ElfKind k = elf_kind(path.c_str());
  if (!k.elf) return ERROR_BAD_EXE_FORMAT;
  if (own.elf && (k.ident_class != own.ident_class || k.ident_data != own.ident_data || k.machine != own.machine))
    return ERROR_BAD_EXE_FORMAT;
  const std::string text = why ? why : "";
  if (text.find("undefined symbol") != std::string::npos || text.find("symbol lookup error") != std::string::npos)
    return ERROR_PROC_NOT_FOUND;
  // A library cut short or damaged is no image the loader can map.
  for (const char* bad : {"wrong ELF class", "invalid ELF header", "file too short", "ELF load command",
                          "ELF file's phentsize", "not a dynamic", "unsupported version", "cannot map zero-fill",
                          "cannot read file data"})
    if (text.find(bad) != std::string::npos) return ERROR_BAD_EXE_FORMAT;
  return ERROR_MOD_NOT_FOUND;
}

bool lookup_module_path(HMODULE module, std::string* path) {
  std::string p = module_path(module);
  if (p.empty()) return false;
  *path = p;
  return true;
}

// GetModuleFileNameW of a module handle asks the module area for its path.
const bool g_lookup_registered = [] {
  set_module_path_lookup(&lookup_module_path);
  return true;
}();
}  // namespace

void add_system_export(const std::wstring& module, const char* name, FARPROC function) {
  std::lock_guard<std::mutex> g(registry().lock);
  system_module_locked(file_part(with_extension(module)), true)->exports[name] = function;
}

std::string module_path(HMODULE module) {
  if (!module) return program_path_unix();
  {
    std::lock_guard<std::mutex> g(registry().lock);
    auto& reg = registry();
    for (auto& kv : reg.system) {
      if (reinterpret_cast<HMODULE>(kv.second.get()) == module)
        return unix_path(L"C:\\Windows\\System32\\" + kv.second->file_name);
    }
    if (!reg.loaded.count(module) && module != GetModuleHandleW(nullptr)) return {};
  }
  link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  if (!map->l_name || !*map->l_name) return program_path_unix();
  return map->l_name;
}

}  // namespace host

HMODULE LoadLibraryExW(LPCWSTR name_in, HANDLE, DWORD) {
  if (!name_in || !*name_in) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::wstring name = host::with_extension(name_in);
  if (auto* sys = host::find_system_module(name)) return reinterpret_cast<HMODULE>(sys);
  std::string path = host::locate(name);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> loading(host::loader_lock());
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    const DWORD code = host::load_error(path, why);
    OutputDebugStringA(("LoadLibrary: error " + std::to_string(code) + ": " + std::string(why ? why : path) + "\n").c_str());
    SetLastError(code);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(host::registry().lock);
  ++host::registry().loaded[h];
  return static_cast<HMODULE>(h);
}

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  if (!name) return LoadLibraryExW(nullptr, file, flags);
  return LoadLibraryExW(host::to_wide(name).c_str(), file, flags);
}

HMODULE LoadLibraryA(LPCSTR name) { return LoadLibraryExA(name, nullptr, 0); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!module) module = GetModuleHandleW(nullptr);
  {
    std::lock_guard<std::mutex> g(host::registry().lock);
    auto& reg = host::registry();
    for (auto& kv : reg.system) {
      if (reinterpret_cast<HMODULE>(kv.second.get()) != module) continue;
      auto it = kv.second->exports.find(name);
      if (it == kv.second->exports.end()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
      }
      return it->second;
    }
    if (!reg.loaded.count(module) && module != GetModuleHandleW(nullptr)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  ::dlerror();
  void* sym = ::dlsym(module, name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> loading(host::loader_lock());
  std::unique_lock<std::mutex> g(host::registry().lock);
  auto& reg = host::registry();
  if (host::is_system_handle(module)) return TRUE;
  auto it = reg.loaded.find(module);
  if (it == reg.loaded.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) reg.loaded.erase(it);
  g.unlock();
  // The library's static destructors may run here; they must not find the
  // module table locked (the loader lock is theirs to take again).
  ::dlclose(module);
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) {
    static void* self = ::dlopen(nullptr, RTLD_NOW);
    return static_cast<HMODULE>(self);
  }
  std::wstring n = host::with_extension(name);
  if (auto* sys = host::find_system_module(n)) return reinterpret_cast<HMODULE>(sys);
  std::string path = host::locate(n);
  if (!path.empty()) {
    std::lock_guard<std::recursive_mutex> loading(host::loader_lock());
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(h);  // NOLOAD still counts a reference
      std::lock_guard<std::mutex> g(host::registry().lock);
      if (host::registry().loaded.count(h)) return static_cast<HMODULE>(h);
    }
  }
  // The running program by its own file name.
  std::string own = host::program_path_unix();
  if (host::lower(host::file_part(host::from_utf8(own))) == host::lower(host::file_part(n)))
    return GetModuleHandleW(nullptr);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return GetModuleHandleW(nullptr);
  return GetModuleHandleW(host::to_wide(name).c_str());
}
