// SealKeeper's tests: software keys with certificates of the maker's
// authorities, plugged and unplugged with the tools, and the module loaded
// from the stage as the main program loads it.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ICSealKeeper.h"

namespace seal_test {

struct KeySpec {
  std::string serial;
  bool sm2 = true;
  std::string vid = "055c", pid = "e618";
  std::string issuer = "KOVA_CA_SM2";  // common name of the issuing authority
  // Subject of both certificates (short names or dotted OIDs).
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "Li Lei"}, {"O", "Kova Test"}};
  int days = 365;
  std::string user_pin = "12345678";
};

// Makes the token with one container (a signing and an encryption
// certificate issued by the authority the key's description names) and returns the two DER certificates.
std::vector<std::string> make_key(const KeySpec& spec);
// `softtoken plug|unplug SERIAL`; its exit status.
int plug(const std::string& serial, bool in = true);
// A certificate of an authority named `issuer_cn`, for a fresh key: `sm2`
// makes the SM2-with-SM3 signature algorithm.
std::string issue(const std::string& issuer_cn, bool sm2,
                  const std::vector<std::pair<std::string, std::string>>& subject, int key_usage,
                  const std::vector<unsigned char>& serial, int days = 365);
// A provider as its vendor's installer registers it, with the SKF library its
// key names (`softtoken register-csp`), or with none.
void register_provider(const std::string& name, const std::string& skf_library = "");
// Links a certificate of the user's "MY" store (found by its DER) to a provider.
bool link_to_provider(const std::string& der, const std::string& provider, const std::string& container);

// The module, loaded from the stage with LoadLibraryW + GetProcAddress.
class Module {
 public:
  Module();
  ~Module();
  ICSealKeeper* operator->() const { return obj_; }
  ICSealKeeper* get() const { return obj_; }
  bool loaded() const { return obj_ != nullptr; }
  // Registers a callback that records every pass; the passes seen so far.
  void Watch();
  int passes() const { return passes_.load(); }
  // Waits (at most `timeout_ms` real time) until a pass ends with a list
  // that satisfies `ok`; that list, or an empty one after the time-out.
  std::vector<tagCertInfo> WaitFor(const std::function<bool(const std::vector<tagCertInfo>&)>& ok,
                                   int timeout_ms = 20000);
  // The list after `n` more complete passes.
  std::vector<tagCertInfo> AfterPasses(int n, int timeout_ms = 20000);
  void Destroy();

 private:
  static void __stdcall OnPass(int code, int param, void* context);
  HMODULE lib_ = nullptr;
  ICSealKeeper* obj_ = nullptr;
  std::atomic<int> passes_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<tagCertInfo> last_;
};

std::string narrow(const CString& s);
}  // namespace seal_test
