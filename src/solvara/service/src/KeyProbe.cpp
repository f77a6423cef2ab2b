#include "KeyProbe.h"

#include <objbase.h>
#include <windows.h>

#include <cctype>
#include <cstring>

#include "ServiceLog.h"

namespace {
using InitKey = int(WINAPI*)();
using ConnectKey = int(WINAPI*)(HANDLE*);
using GetKeyParam = int(WINAPI*)(HANDLE, DWORD, void*);
using GetLastErrorMsg = int(WINAPI*)(char*);
using FinalKey = int(WINAPI*)();

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

int GetKOVADeviceInfo(const std::string& library, std::string* key_id, std::string* error) {
  HMODULE m = LoadLibraryA(library.c_str());
  if (!m) {
    *error = "DLL file not exist or load failed";
    SvcLogError("'%s' not exist or load failed", library.c_str());
    return 0;
  }
  auto connect = reinterpret_cast<ConnectKey>(GetProcAddress(m, "KOVA_ConnectKey"));
  auto param = reinterpret_cast<GetKeyParam>(GetProcAddress(m, "KOVA_GetKeyParam"));
  auto last = reinterpret_cast<GetLastErrorMsg>(GetProcAddress(m, "KOVA_GetLastErrorMsg"));
  auto final_key = reinterpret_cast<FinalKey>(GetProcAddress(m, "KOVA_FinalKey"));
  if (!connect || !param || !last || !final_key) {
    *error = "DLL file not valid";
    SvcLogError("'%s' not valid", library.c_str());
    FreeLibrary(m);
    return 0;
  }
  // Optional for a library that needs no set-up; mToken_K binds its vendor
  // library in it and cannot connect without it.
  auto init = reinterpret_cast<InitKey>(GetProcAddress(m, "KOVA_InitKey"));
  // A failure always says so, also when the library leaves its own text
  // empty: an entry without an error text counts as a key that was read.
  auto fail = [&](const char* fmt, const char* step) {
    char msg[1025] = {};
    last(msg);
    final_key();
    *error = msg[0] ? msg : std::string(step) + " failed";
    SvcLogError(fmt, library.c_str(), msg);
    FreeLibrary(m);
    return 0;
  };
  try {
    if (init && !init()) return fail("KOVA_InitKey failed while using '%s', error: %s", "KOVA_InitKey");
    HANDLE handle = nullptr;
    if (!connect(&handle)) return fail("KOVA_ConnectKey failed while using '%s', error: %s", "KOVA_ConnectKey");
    char id[200] = {};
    // A success without a text has read no ID either.
    if (!param(handle, 3, id) || !id[0])
      return fail(" GetKeyParam(ID) failed while using '%s'. error: %s", "KOVA_GetKeyParam(ID)");
    key_id->assign(id, strnlen(id, sizeof id));
    final_key();
  } catch (...) {
    char msg[1025] = {};
    last(msg);
    MessageBoxA(nullptr, msg, "Solvara", MB_OK);
    SvcLogError(" GetKOVADeviceInfo failed while using '%s'. error: %s", library.c_str(), msg);
  }
  FreeLibrary(m);
  return 1;
}

std::vector<KovaDllEntry> ProbeKovaDlls(const std::string& kovadll_path, const std::vector<UsbDevice>& devices) {
  CoInitialize(nullptr);
  std::vector<KovaDllEntry> entries;
  if (!ReadKovaDllXml(kovadll_path, entries)) {
    CoUninitialize();
    return entries;
  }
  for (const auto& d : devices) {
    std::string vid = lower(d.vid), pid = lower(d.pid);
    KovaDllEntry* chosen = nullptr;
    for (auto& e : entries) {
      if (lower(e.vid) == vid && lower(e.pid) == pid) {
        chosen = &e;
        break;
      }
      if (lower(e.vid) == vid && e.pid.empty()) chosen = &e;  // the last vendor-only entry
    }
    if (!chosen) continue;
    chosen->found = 1;
    chosen->key_id.clear();
    chosen->error.clear();
    GetKOVADeviceInfo(chosen->dll, &chosen->key_id, &chosen->error);
  }
  CoUninitialize();
  return entries;
}
