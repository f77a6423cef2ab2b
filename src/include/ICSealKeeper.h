// Interface of SealKeeper.dll, the certificate-store module: the live list of
// the key's certificates in the current user's "MY" store, the maker's roots
// in "ROOT", silent .reg imports and the key's PIN change through
// SetUserPIN.dll. Created by the export ManagerCert; the caller owns the
// object and deletes it through the virtual destructor (slot 0).
//
// The module polls the store on a thread of its own: a pass about every
// 2000 ms, the first one as soon as the object exists. After every pass the
// registered callback is called on that thread with (0, 0, context), whether
// or not the list changed; the callee reads the list through GetCertList and
// must not hold the polling thread for long. A reader between two passes may
// see a partial list; the list read from the callback is complete. When the
// store cannot be opened, a pass leaves the list as the last one left it and
// the store is tried again on the next pass.
//
// Slots keep this order: the main program calls them by position.
#pragma once

#include <vector>

#include "tagCertInfo.h"

// Change callback: code 0, parameter 0 and the registered context.
using SealKeeperNotifyFn = void(__stdcall*)(int code, int param, void* context);

// Results of SetUserPIN besides those of the PIN library (0 success,
// 0xE0200001 to 0xE020001A key and PIN states, see SetUserPIN below).
constexpr int kSealKeeperNoPinLibrary = static_cast<int>(0xE0010100);

class ICSealKeeper {
 public:
  ICSealKeeper() = default;
  ICSealKeeper(const ICSealKeeper&) = default;
  ICSealKeeper& operator=(const ICSealKeeper&) = default;
  // Stops the polling thread (a pass in progress finishes, a wait ends at
  // once), then frees everything.
  virtual ~ICSealKeeper() {}

  // Records carry strSerialNum as CertGetSerialHex gives it (the system's
  // hex digits, at most 24).
  //
  // Appends a copy of every record of the current list, in list order, to
  // `out` (which is not cleared first: two calls give every record twice).
  // Records come signing certificate first when the list is one pair of the
  // same CN. Returns 1 (a null `out` is left alone).
  virtual int GetCertList(std::vector<tagCertInfo>* out) = 0;

  // When the current list is not empty: rescans the store at once (no
  // callback), then assigns to `*out` every record whose strSerialNum equals
  // `serial` exactly, so the last such record wins (for a pair the encryption
  // certificate; for serials longer than 12 bytes, the last of those that
  // agree in their first 24 digits). Leaves `*out` untouched when the list is
  // empty, nothing matches, or an argument is null.
  virtual void GetCertListBySerial(tagCertInfo* out, const wchar_t* serial) = 0;

  // Replaces the contents of `out` with the maker's root certificates of the
  // "ROOT" store (nCertType 2, nExpireState 0) and returns 1. Returns 0 and
  // leaves `out` as it was when the store cannot be opened.
  virtual int CheckRootCert(std::vector<tagCertInfo>& out) = 0;

  // Starts regedit.exe hidden with " /s \"<program folder><file>\"" (`file`
  // relative to the program folder) and does not wait. Returns 1; regedit's
  // outcome is not reported.
  virtual int ImportRegFile(const wchar_t* file) = 0;

  // Changes the user PIN of the plugged key of `keyType` (the UsbKeyTable
  // numbering of tagCertInfo::nKeyType) through SetUserPIN.dll beside the
  // program, and returns the library's result unchanged:
  //   0                       PIN changed
  //   0xE0200001              no such key connected
  //   0xE0200003, 0xE0200011  wrong old PIN, one try left
  //   0xE0200012..0xE020001A  wrong old PIN, (code - 0xE0200010) tries left
  //   0xE0200004, 0xE0200010  PIN locked
  //   0xE0200005              other failure of the key
  //   0xE0200006              key type not supported
  //   0xE0200007              the key's driver (provider or SKF library) missing
  // and of its own: 0xE0010100 (kSealKeeperNoPinLibrary) when SetUserPIN.dll
  // or its export "SetUserPIN" is missing. The PINs are never logged.
  virtual int SetUserPIN(const wchar_t* oldPin, const wchar_t* newPin, int keyType) = 0;

  // No effect; returns 1.
  virtual int ReservedOp(const wchar_t* text) = 0;

  // Stores the callback and its context (null to stop the calls); used from
  // the next pass on.
  virtual void SetNotifyCallback(SealKeeperNotifyFn callback, void* context) = 0;

  // While suspended the passes open no private keys and consult no cache: RSA
  // certificates are listed with nKeyType 0 and an empty strPidVid, SM2
  // certificates still get the type of the plugged key. After resuming the
  // next pass fills them again.
  virtual void SuspendKeyQuery() = 0;
  virtual void ResumeKeyQuery() = 0;
};

// The export "ManagerCert": a new object, or null when it cannot be made.
using ManagerCertFn = ICSealKeeper*(__stdcall*)();
