// The picture of the inserted keys: present USB devices, the SKF libraries
// that serve them, and every certificate on them, rebuilt for each request.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UkeyInterfaces.h"
#include "XmlConfig.h"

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
  std::recursive_mutex& Lock() { return lock_; }

  void SetRegwin(std::vector<RegwinEntry> rows) { regwin_ = std::move(rows); }
  const std::vector<RegwinEntry>& Regwin() const { return regwin_; }

  // Release, enumerate, load: the refresh every key operation starts with.
  void Refresh();
  void ReleaseKeys();
  void EnumUsbDevices();
  void LoadKeyCerts();

  const RegwinEntry* FindRegwinEntry(const std::string& vid, const std::string& pid) const;
  bool IsUkeyDllListed(const std::string& csp) const;
  // The first entry whose serial text equals `serial` (or the first entry at
  // all when `first` is set); runs the refresh first.
  CertEntry* FindCertBySerial(const std::string& serial, int first);
  CertEntry* FindCertByBase64(const std::string& base64);

  std::vector<CertEntry>& Certs() { return certs_; }
  const std::vector<UsbDevice>& Devices() const { return devices_; }
  const std::vector<UkeyDllEntry>& Libraries() const { return libraries_; }

 private:
  void ReadLibrary(UkeyInterfaces* binding);
  std::string GetSkfDllPath(const RegwinEntry& row) const;

  std::recursive_mutex lock_;
  std::vector<RegwinEntry> regwin_;
  std::vector<UsbDevice> devices_;
  std::vector<UkeyDllEntry> libraries_;
  std::vector<CertEntry> certs_;
};

// Serial text of a certificate's DER; empty when it does not parse.
std::string SerialTextOf(const std::vector<BYTE>& der);
// True when the native processor is 64-bit (provider keys then live in WOW6432Node).
bool IsNative64Bit();
