// The picture of the inserted keys: present USB devices, the SKF libraries
// that serve them, and every certificate on them. A listing rebuilds it; a
// request for one certificate keeps the picture while it still holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "annotated_mutex.h"
#include "UkeyInterfaces.h"
#include "DeviceTables.h"

struct CertEntry {
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCon = nullptr;
  int sign = 0;  // 1 signing certificate, 0 encryption certificate
  std::vector<BYTE> der;
  UkeyInterfaces* binding = nullptr;
  bool app_closed = false;
  bool con_closed = false;
  std::string location;  // app + device "||" app "||" container
  int row = -1;
};

struct UsbDevice {
  std::string vid;
  std::string pid;
};

struct UkeyDllEntry {
  std::string csp_name;
  std::string path;
  int bound = 0;
  std::unique_ptr<UkeyInterfaces> binding;
};

class CKeyList {
 public:
  // The worker thread and the dialog thread both refresh and read the list;
  // whoever works on it holds this lock for the whole request or dialog step.
  kova::RecursiveMutex& Lock() RETURN_CAPABILITY(lock_) { return lock_; }

  void SetRegwin(std::vector<RegwinEntry> rows) EXCLUDES(lock_) {
    kova::RecursiveMutexLock g(lock_);
    regwin_ = std::move(rows);
  }
  const std::vector<RegwinEntry>& Regwin() const REQUIRES(lock_) { return regwin_; }

  // Release, enumerate, load: the refresh a listing starts with, and a
  // request whose entry no longer holds. Each takes the lock itself (it may
  // be held already).
  void Refresh();
  void ReleaseKeys();
  void EnumUsbDevices();
  void LoadKeyCerts();

  const RegwinEntry* FindRegwinEntry(const std::string& vid, const std::string& pid) const REQUIRES(lock_);
  bool IsUkeyDllListed(const std::string& csp) const REQUIRES(lock_);
  // The first entry whose serial text equals `serial` (or the first entry at
  // all when `first` is set). The entry of the list read before is taken
  // while it still holds (see StillCurrent), else the list is refreshed
  // first. The entry stays valid while the caller holds the lock.
  CertEntry* FindCertBySerial(const std::string& serial, int first);
  CertEntry* FindCertByBase64(const std::string& base64);

  std::vector<CertEntry>& Certs() REQUIRES(lock_) { return certs_; }
  const std::vector<UsbDevice>& Devices() const REQUIRES(lock_) { return devices_; }
  const std::vector<UkeyDllEntry>& Libraries() const REQUIRES(lock_) { return libraries_; }

 private:
  // The USB devices present now and the libraries the table and the
  // registry give for them, not yet taken into the list.
  struct UsbScan {
    std::vector<UsbDevice> devices;
    std::vector<std::string> instance_ids;  // with each device's serial
    std::vector<UkeyDllEntry> libraries;    // csp_name and path only
  };

  void ReadLibrary(UkeyInterfaces* binding) REQUIRES(lock_);
  std::string GetSkfDllPath(const RegwinEntry& row) const;
  // False when the system's device list cannot be had (the person is told).
  // `beside_list`: the libraries the list holds already are left out.
  bool ScanUsbDevices(UsbScan* out, bool beside_list) REQUIRES(lock_);
  // The list read before still holds for `e`: the same devices (by their
  // serials) are present, the same library files serve them, and the key
  // still answers through e's handles with e's certificate. Then every
  // application of the list is logged out, as the fresh handles of a
  // refresh would be.
  bool StillCurrent(const CertEntry& e) REQUIRES(lock_);

  mutable kova::RecursiveMutex lock_;
  std::vector<RegwinEntry> regwin_ GUARDED_BY(lock_);
  std::vector<UsbDevice> devices_ GUARDED_BY(lock_);
  std::vector<UkeyDllEntry> libraries_ GUARDED_BY(lock_);
  std::vector<CertEntry> certs_ GUARDED_BY(lock_);
  // The devices the list was read for; `built_` while the list is whole.
  std::vector<std::string> instance_ids_ GUARDED_BY(lock_);
  bool built_ GUARDED_BY(lock_) = false;
};

// What the service reads off a key's certificate. Every request looks its
// certificate up again in a list rebuilt from the keys, so the certificate's
// bytes are parsed once and these facts kept by those bytes.
struct CertFacts {
  std::string serial;   // GetCertSerialHex; empty when the DER does not parse
  std::string subject;  // GetCertSubjectString into 500 bytes; empty when it fails
  int sm2 = 0;          // GetCertKeyAlgorithm
  int sign_alg = 1;     // GetCertSignAlgorithm
};
CertFacts CertFactsOf(const std::vector<BYTE>& der);
// Serial text of a certificate's DER; empty when it does not parse.
std::string SerialTextOf(const std::vector<BYTE>& der);
// True when the native processor is 64-bit (provider keys then live in WOW6432Node).
bool IsNative64Bit();
