// mToken_K: the key interface over the Longmai GM3000 SKF library.
//
// Process-wide state, no locks: the interface is for one caller thread at a
// time. A key handle is the address of a key record of the current list.
#include <windows.h>

#include "entry_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "skfdll.h"

namespace {
constexpr ULONG kUserPin = 1;
constexpr ULONG kUserAccount = 0x10;
constexpr ULONG kNameListSize = 256;
constexpr LPCSTR kSkfLibrary = "mtoken_gm3000_kova.dll";

struct MTokenKeyRecord {
  char name[64] = {0};
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  ULONG retry = 0;
  skfdll* binding = nullptr;
};

skfdll* g_binding = nullptr;
// Every binding ever made stays alive until the library is unloaded: records
// keep the binding they were made with, and a dropped binding keeps its module.
std::vector<std::unique_ptr<skfdll>>& all_bindings() {
  static std::vector<std::unique_ptr<skfdll>> v;
  return v;
}
std::vector<MTokenKeyRecord*>& keys() {
  static std::vector<MTokenKeyRecord*> v;
  return v;
}
char g_error[128] = {0};

void set_error(LPCWSTR text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, g_error, sizeof g_error, nullptr, nullptr);
  if (n <= 0) g_error[0] = 0;
  g_error[sizeof g_error - 1] = 0;
}
void clear_error() { g_error[0] = 0; }

MTokenKeyRecord* find(HANDLE h) {
  for (auto* r : keys())
    if (r == h) return r;
  set_error(L"查找句柄失败！");
  return nullptr;
}

void close_record(MTokenKeyRecord* r) {
  if (r->app && r->binding->SKF_CloseApplication) r->binding->SKF_CloseApplication(r->app);
  if (r->dev && r->binding->SKF_DisConnectDev) r->binding->SKF_DisConnectDev(r->dev);
  r->app = nullptr;
  r->dev = nullptr;
}

void empty_list() {
  for (auto* r : keys()) {
    close_record(r);
    delete r;
  }
  keys().clear();
}

// Names of a double-NUL-terminated list.
std::vector<std::string> names_of(const char* list, ULONG size) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < size && list[i];) {
    std::string n(list + i, strnlen(list + i, size - i));
    i += static_cast<ULONG>(n.size()) + 1;
    out.push_back(n);
  }
  return out;
}

bool rebuild_list() {
  if (!g_binding || !g_binding->SKF_EnumDev) return false;
  empty_list();
  char list[kNameListSize] = {0};
  ULONG size = kNameListSize;
  if (g_binding->SKF_EnumDev(TRUE, list, &size) != 0) return false;
  for (const auto& n : names_of(list, size)) {
    bool known = false;
    for (auto* r : keys()) known = known || std::strcmp(r->name, n.c_str()) == 0;
    if (known) continue;
    auto* r = new MTokenKeyRecord;
    std::strncpy(r->name, n.c_str(), sizeof r->name - 1);
    r->binding = g_binding;
    keys().push_back(r);
  }
  return true;
}

bool connect(MTokenKeyRecord* r) {
  skfdll* b = r->binding;
  if (!b->SKF_ConnectDev || !b->SKF_EnumApplication || !b->SKF_OpenApplication) return false;
  if (b->SKF_ConnectDev(r->name, &r->dev) != 0) return false;
  char apps[kNameListSize] = {0};
  ULONG size = kNameListSize;
  if (b->SKF_EnumApplication(r->dev, apps, &size) != 0 || !apps[0]) return false;
  return b->SKF_OpenApplication(r->dev, apps, &r->app) == 0;
}

std::string file_name(ULONG number) {
  char name[16];
  std::snprintf(name, sizeof name, "%ld", static_cast<long>(number));
  return name;
}

int fail(LPCWSTR text) {
  set_error(text);
  return 0;
}
}  // namespace

KOVA_EXPORT int WINAPI KOVA_InitKey() try {
  all_bindings().push_back(std::make_unique<skfdll>());
  skfdll* b = all_bindings().back().get();
  if (b->Load(kSkfLibrary)) {
    g_binding = b;
    char list[kNameListSize] = {0};
    ULONG size = kNameListSize;
    // An enumeration error is a failure, as an empty list is.
    if (b->SKF_EnumDev && b->SKF_EnumDev(TRUE, list, &size) == 0 && !names_of(list, size).empty()) {
      clear_error();
      return 1;
    }
  }
  if (g_binding == b) g_binding = nullptr;
  all_bindings().pop_back();
  return fail(L"没有发现Key或没有安装驱动！");
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ConnectKey(HANDLE* key) try {
  if (!rebuild_list()) return 0;
  if (keys().size() >= 2) return fail(L"发现多个KEY，请拔除暂不使用的KEY！");
  if (keys().empty()) return fail(L"未发现USBKey！");
  if (!connect(keys()[0])) return fail(L"连接设备失败！");
  if (key) *key = keys()[0];
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_DisConnectKey(HANDLE key) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  close_record(r);
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_GetKeyParam(HANDLE key, ULONG type, BYTE* out) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (type == 3) {
    std::memcpy(out, r->name, std::strlen(r->name) + 1);
    clear_error();
    return 1;
  }
  if (type != 1 && type != 2 && type != 4) {
    clear_error();
    return 1;
  }
  BYTE info[kDevInfoSize] = {0};
  if (!r->binding->SKF_GetDevInfo || r->binding->SKF_GetDevInfo(r->dev, info) != 0) {
    if (type == 4) set_error(L"获取设备信息失败！");
    return 0;
  }
  if (type == 4) std::memcpy(out, info + kDevInfoLabel, 32);
  else std::memcpy(out, info + (type == 1 ? kDevInfoTotalSpace : kDevInfoFreeSpace), sizeof(ULONG));
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_FinalKey() try {
  empty_list();
  g_binding = nullptr;
  return 0;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_VerifyUserPin(HANDLE key, LPCSTR pin, int* retries) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (!r->binding->SKF_VerifyPIN ||
      r->binding->SKF_VerifyPIN(r->app, kUserPin, pin, reinterpret_cast<ULONG*>(retries)) != 0)
    return fail(retries && *retries == 0 ? L"USBKey锁死！" : L"PIN码校验失败！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ChangeUserPin(HANDLE key, LPCSTR old_pin, LPCSTR new_pin, int* retries) try {
  if (!KOVA_VerifyUserPin(key, old_pin, retries)) {
    if (find(key)) set_error(L"旧密码不正确！");
    return 0;
  }
  MTokenKeyRecord* r = find(key);
  ULONG local = 0;
  if (!r->binding->SKF_ChangePIN || r->binding->SKF_VerifyPIN(r->app, kUserPin, old_pin, &local) != 0 ||
      r->binding->SKF_ChangePIN(r->app, kUserPin, old_pin, new_pin, &r->retry) != 0)
    return fail(L"修改PIN码失败！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ReadCert(HANDLE key, ULONG key_spec, BYTE* cert, int* length) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  skfdll* b = r->binding;
  if (!b->SKF_EnumContainer || !b->SKF_OpenContainer || !b->SKF_ExportCertificate || !b->SKF_CloseContainer)
    return fail(L"读取证书错误！");
  char names[kNameListSize] = {0};
  ULONG size = kNameListSize;
  HCONTAINER c = nullptr;
  if (b->SKF_EnumContainer(r->app, names, &size) != 0 || !names[0] || b->SKF_OpenContainer(r->app, names, &c) != 0)
    return fail(L"读取证书错误！");
  ULONG rc = b->SKF_ExportCertificate(c, key_spec == 0, cert, reinterpret_cast<ULONG*>(length));
  b->SKF_CloseContainer(c);
  if (rc != 0) return fail(L"读取证书错误！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_GetLastErrorMsg(char* out) try {
  if (out) std::memcpy(out, g_error, std::strlen(g_error) + 1);
  return 0;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_CreateFile(HANDLE key, ULONG, ULONG, ULONG number) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (number > 31) return 0;
  if (!r->binding->SKF_CreateFile) return fail(L"创建文件失败！");
  ULONG rc = r->binding->SKF_CreateFile(r->app, file_name(number).c_str(), 0, kUserAccount, kUserAccount);
  if (rc != 0) {
    set_error(L"创建文件失败！");
    return static_cast<int>(rc);
  }
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_WriteFile(HANDLE key, ULONG number, ULONG offset, BYTE* data, ULONG length) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (!r->binding->SKF_WriteFile || r->binding->SKF_WriteFile(r->app, file_name(number).c_str(), offset, data, length) != 0)
    return fail(L"写文件失败！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_ReadFile(HANDLE key, ULONG number, ULONG offset, BYTE* buffer, int* length) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (!length || !r->binding->SKF_ReadFile ||
      r->binding->SKF_ReadFile(r->app, file_name(number).c_str(), offset, static_cast<ULONG>(*length), buffer,
                               reinterpret_cast<ULONG*>(length)) != 0)
    return fail(L"读文件失败！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_DeleteFile(HANDLE key, ULONG number) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  if (!r->binding->SKF_DeleteFile || r->binding->SKF_DeleteFile(r->app, file_name(number).c_str()) != 0)
    return fail(L"删除文件失败！");
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)

KOVA_EXPORT int WINAPI KOVA_GetFreeFileID(HANDLE key, int* out) try {
  MTokenKeyRecord* r = find(key);
  if (!r) return 0;
  skfdll* b = r->binding;
  char names[kNameListSize] = {0};
  ULONG size = kNameListSize;
  if (!b->SKF_EnumFiles || b->SKF_EnumFiles(r->app, names, &size) != 0) return fail(L"枚举文件失败！");
  int* next = out;
  for (const auto& n : names_of(names, size)) {
    BYTE attr[kFileAttributeSize] = {0};
    if (!b->SKF_GetFileInfo || b->SKF_GetFileInfo(r->app, n.c_str(), attr) != 0) return fail(L"获取文件ID失败！");
    ULONG file_size = 0;
    std::memcpy(&file_size, attr + kFileAttributeSizeField, sizeof file_size);
    if (file_size == 0) *next++ = std::atoi(n.c_str());
  }
  clear_error();
  return 1;
} KOVA_ENTRY_END(0)
