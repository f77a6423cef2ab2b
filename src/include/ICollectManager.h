// Interface of HostProbe.dll, the host information module: the machine
// texts of the client report, the machine UUID, and the Internet Explorer
// options the authority's pages need (checked, and set on request).
//
// Binding: LoadLibraryW(L"HostProbe.dll"), GetProcAddress "GetICollect" (also
// exported as "_GetICollect"). The factory returns a new manager without
// initialising anything; the caller deletes it through the virtual
// destructor. The manager keeps no state: every operation builds what it
// needs and drops it before it returns, so calls from several threads do not
// share memory (writes of the same registry keys are not coordinated). No
// exception leaves an operation.
#pragma once

#include <string>
#include <vector>

#include "ClientReport.h"
#include "ICollect.h"
#include "IeOption.h"

// Called synchronously on the calling thread, before the operation returns.
//   code 0 (GetIEOptions): `data` is a new std::vector<tagIeOpt>* that the
//          receiver owns and deletes (empty when no option source was found).
//   code 1 (SetIEOptionRecord, SetIEOption): `data` is the caller's own
//          record after a successful write, null after a failed one (always
//          null for SetIEOption); never owned by the receiver.
// `user` is the caller's pointer, passed through unchanged.
typedef void(__stdcall* CollectCallback)(int code, void* data, void* user);

// tagIeOpt after the check: `state` 0 = in place; anything else needs repair
// (2 wrong value, 3 key or entry missing, or the raw value read). `stateText`
// (UTF-8): "启用", "禁用", "提示", "读取失败", "已添加", "未添加",
// "打开注册表失败!", "未实现". `kind`: "" (plain value), "ActiveX", "Domain"
// (trusted-sites host), "Range" (trusted IP range).

namespace Kova {

struct ICollectManager {
  virtual ~ICollectManager() {}
  // 0; does nothing.
  virtual int Init() = 0;
  // 0; gathers the machine texts and drops them.
  virtual int CollectMachine() = 0;
  // Fills `UUID`, `hasClientInfo` and the machine part of the record: ID (=
  // UUID), CPU, SYSTEM, IE, MEM, MAC (a ready JSON value: one quoted address,
  // or an array of them), Firewall ("1"/"0"); DISK, GRAPHICS, VER and
  // Antivirus empty. Keys, certificates, install and operation untouched.
  // 0; -1 for a null record.
  virtual int CollectClientInfo(ClientInfos* info) = 0;
  // -1 always: the module keeps no link to the key and certificate modules.
  virtual int CollectKeyInfo(ClientInfos* info) = 0;
  virtual int CollectCertInfo(ClientInfos* info) = 0;
  // The number of options after loading and checking them (0 for none).
  virtual int GetIEOptionCount() = 0;
  // Loads and checks the options and calls back once with code 0. The check
  // rewrites a found trusted host's zone value to 2. 0.
  virtual int GetIEOptions(CollectCallback cb, void* user) = 0;
  // Applies one record (the value the check wants, the trusted host or the
  // IP range) and calls back with code 1. -1 for a null record (callback with
  // null), else 0 whether or not the write succeeded.
  virtual int SetIEOptionRecord(const tagIeOpt* opt, CollectCallback cb, void* user) = 0;
  // Writes one value: root "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER", type
  // "REG_DWORD" (data: decimal) or "REG_SZ". Calls back with code 1 and null;
  // 0 (a failed write is only logged).
  virtual int SetIEOption(const wchar_t* root, const wchar_t* key, const wchar_t* valueName, const wchar_t* type,
                          const wchar_t* data, CollectCallback cb, void* user) = 0;
  // The machine UUID, 32 lower-case hexadecimal digits, kept in uuid.config of
  // the program folder and made (from the disk serial, else a fresh GUID)
  // when that file is missing or not 32 characters long; *isNew tells whether
  // it was made by this call. Empty after an internal failure (*isNew then
  // untouched). `isNew` must be valid.
  virtual std::string GetUUID(bool* isNew) = 0;
};

}  // namespace Kova

using GetICollectFn = Kova::ICollectManager*(__stdcall*)();
