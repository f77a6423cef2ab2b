// HostProbe.dll: the host information module. Logs into the process's shared
// repository. Every slot keeps its exceptions to itself: the caller sees the
// slot's failure result.
#include <windows.h>

#include <memory>
#include <new>

#include "CUser.h"
#include "Collectors.h"
#include "ICollectManager.h"
#include "KovaLogging.h"
#include "Uuid.h"
#include "entry_guard.h"

KOVA_LOGGING_SHARED

namespace Kova {

namespace {

template <class T>
std::unique_ptr<T> create(int type) {
  std::unique_ptr<ICollect> c(CCollectFactory::Create(type));
  T* t = dynamic_cast<T*>(c.get());
  if (!t) return nullptr;
  c.release();
  return std::unique_ptr<T>(t);
}

std::string uuid(bool* is_new) {
  CUUID id;
  std::string text = id.GetUUID();
  if (is_new) *is_new = id.isNew;
  return text;
}

}  // namespace

class CCollectManager : public ICollectManager {
 public:
  ~CCollectManager() override {}

  int Init() override { return 0; }

  int CollectMachine() override try {
    if (auto c = create<CMachineCollect>(0)) c->Collect();
    return 0;
  }
  KOVA_ENTRY_END(0)

  int CollectClientInfo(ClientInfos* info) override try {
    OutputDebugStringA("Enter CollectClientInfo\n");
    if (!info) return -1;
    bool is_new = false;
    CUser u;
    const std::wstring id = u.StrToWStr(uuid(&is_new));
    info->UUID = id;
    auto c = create<CMachineCollect>(0);
    if (!c) return -1;
    c->Collect();
    info->hasClientInfo = true;
    SystemInfo& s = info->systemInfo;
    s.ID = id;
    s.CPU = c->cpu;
    s.DISK.clear();
    s.SYSTEM = c->os;
    s.GRAPHICS.clear();
    s.IE = c->browser;
    s.MEM = c->memory;
    s.MAC = c->macs;
    s.VER.clear();
    s.Antivirus.clear();
    s.Firewall = c->firewall;
    return 0;
  }
  KOVA_ENTRY_END(-1)

  int CollectKeyInfo(ClientInfos* info) override {
    if (!info)
      LOG(ERROR) << "CCollectManager::CollectKeyInfo() ClientInfos NULL POINTER ";
    else
      LOG(ERROR) << "CCollectManager::CollectKeyInfo() Load Key Driver module FAILED";
    return -1;
  }

  int CollectCertInfo(ClientInfos* info) override {
    if (!info)
      LOG(ERROR) << "CCollectManager::CollectCertInfo() ClientInfos NULL POINTER ";
    else
      LOG(ERROR) << "CCollectManager::CollectCertInfo() Load Cert manager module FAILED";
    return -1;
  }

  int GetIEOptionCount() override try {
    auto c = create<CCollectIEOption>(6);
    if (!c) return -1;
    std::unique_ptr<std::vector<tagIeOpt>> list(c->LoadCheckedOptions());
    return list ? static_cast<int>(list->size()) : -1;
  }
  KOVA_ENTRY_END(-1)

  int GetIEOptions(CollectCallback cb, void* user) override try {
    auto c = create<CCollectIEOption>(6);
    if (!c) return 0;
    std::unique_ptr<std::vector<tagIeOpt>> checked(c->LoadCheckedOptions());
    auto* out = new std::vector<tagIeOpt>;
    if (checked) *out = *checked;
    checked.reset();
    if (cb)
      cb(0, out, user);
    else
      delete out;
    return 0;
  }
  KOVA_ENTRY_END(0)

  int SetIEOptionRecord(const tagIeOpt* opt, CollectCallback cb, void* user) override try {
    if (!opt) {
      if (cb) cb(1, nullptr, user);
      return -1;
    }
    auto c = create<CCollectIEOption>(6);
    if (!c) return 0;
    const int rc = c->SetIEOption(opt);
    if (cb) cb(1, rc == 0 ? const_cast<tagIeOpt*>(opt) : nullptr, user);
    return 0;
  }
  KOVA_ENTRY_END(0)

  int SetIEOption(const wchar_t* root, const wchar_t* key, const wchar_t* valueName, const wchar_t* type,
                  const wchar_t* data, CollectCallback cb, void* user) override try {
    auto c = create<CCollectIEOption>(6);
    if (!c) return 0;
    auto text = [](const wchar_t* s) { return std::wstring(s ? s : L""); };
    if (c->WriteValue(text(root), text(key), text(valueName), text(type), text(data)) != 0) {
      CUser u;
      LOG(ERROR) << "CCollectManager::SetIEOption()  FAILED (" << u.WStrToStr(text(key)) << ")";
    }
    if (cb) cb(1, nullptr, user);
    return 0;
  }
  KOVA_ENTRY_END(0)

  std::string GetUUID(bool* isNew) override try {
    bool is_new = false;
    std::string text = uuid(&is_new);
    if (isNew) *isNew = is_new;
    return text;
  }
  KOVA_ENTRY_END(std::string())
};

}  // namespace Kova

KOVA_EXPORT Kova::ICollectManager* __stdcall GetICollect() { return new (std::nothrow) Kova::CCollectManager; }
// The __stdcall-decorated name the main program may bind (an ELF name carries no "@0").
extern "C" __attribute__((visibility("default"))) Kova::ICollectManager* GetICollectDecorated() __asm__("_GetICollect");
Kova::ICollectManager* GetICollectDecorated() { return GetICollect(); }
