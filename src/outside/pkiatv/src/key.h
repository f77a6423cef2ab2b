// The key as the control works on it: one container with a signing
// certificate on the first plugged key, its PIN session, and the pending
// container where a renewal's new key pair waits until both new
// certificates are written.
#pragma once

#include <string>

#include "skf.h"

namespace pkiatv {

class KeySession {
 public:
  KeySession() = default;
  ~KeySession() { close(); }
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  ULONG init();
  bool login(LONG type, const std::wstring& pin);
  std::string sign_data(const std::wstring& data, LONG hash);
  std::string make_p10(const std::wstring& subject, const std::wstring& flags, const std::wstring& pin, LONG key_alg,
                       LONG hash, const std::wstring& label);
  ULONG import_enc_key_pair(const std::wstring& pin, LONG alg, const std::wstring& envelope);
  bool write_cert(const std::wstring& label, const std::wstring& cert);
  void logout();
  void close();
  ULONG last_error() const { return error_; }

 private:
  bool fail(ULONG code) {
    error_ = code;
    return false;
  }
  // Logged in already, or now with `pin`.
  ULONG ensure_login(const std::wstring& pin);
  ULONG export_public(HCONTAINER c, bool sign, std::string* id);
  void drop_pending();
  ULONG commit(const std::string& enc_cert);

  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER live_ = nullptr;
  HCONTAINER pending_ = nullptr;
  std::string serial_, app_name_, live_name_, pending_name_;
  bool sm2_ = false;
  bool logged_in_ = false;
  bool enc_imported_ = false;
  std::string staged_sign_;
  ULONG error_ = 0;
};

// The user PIN typed into the control's dialog; false when cancelled. The
// buffer is wiped by its owner.
bool ask_pin(std::string* pin);

}  // namespace pkiatv
