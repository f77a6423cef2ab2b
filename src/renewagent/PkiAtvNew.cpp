// The key control's dispatch calls.
#include <map>

#include "ManagerAutoDelay.h"

namespace {
// Dispatch ids of the key control.
enum : DISPID {
  kSignData = 10,
  kErrorCode = 20,
  kLogin = 33,
  kLogout = 35,
  kAtvInit = 41,
  kClose = 42,
  kGetP10 = 65,
  kWriteCert = 67,
  kImportEncKeyPair = 68,
};

}  // namespace

int GetKeyControlConstant(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"LBL_CONFIG", 0},       {"LBL_CERT", 1},      {"LBL_KEY", 2},
      {"LBL_OTHER", 3},        {"ALGO_PMC3DES5", 15}, {"SGD_SM3", 1},
      {"ALGO_SHA1", 32772},    {"ALGO_MD5", 32771},  {"ALGO_PMCHASH", 32773},
      {"ALGO_PMCHASHWITHRSA", 32773}, {"SGD_RSA", 65536}, {"SGD_SM2_1", 131328},
  };
  auto it = kNames.find(name);
  return it == kNames.end() ? -1 : it->second;
}

// A run's calls stop once another thread has released the control meanwhile.
void CpkiAtvNew::check_cancelled() {
  if (gate_->cancelled && gate_->run_thread == std::this_thread::get_id()) AfxThrowOleException(E_ABORT);
}

LONG CpkiAtvNew::AtvInit() {
  kova::MutexLock l(gate_->mu);  // the control may not run two calls at once
  check_cancelled();
  LONG r = -1;
  driver_->InvokeHelper(kAtvInit, DISPATCH_METHOD, VT_I4, &r, reinterpret_cast<const BYTE*>(VTS_NONE));
  return r;
}

LONG CpkiAtvNew::Login(LONG type, const CString& pin) {
  kova::MutexLock l(gate_->mu);
  check_cancelled();
  LONG r = 0;
  driver_->InvokeHelper(kLogin, DISPATCH_METHOD, VT_I4, &r, reinterpret_cast<const BYTE*>(VTS_I4 VTS_BSTR), type,
                        static_cast<LPCTSTR>(pin));
  return r;
}

LONG CpkiAtvNew::GetErrorCode() {
  kova::MutexLock l(gate_->mu);
  check_cancelled();
  LONG r = 0;
  driver_->InvokeHelper(kErrorCode, DISPATCH_PROPERTYGET, VT_I4, &r, nullptr);
  return r;
}

CString CpkiAtvNew::SignData(const CString& data, LONG hash, LONG flag) {
  kova::MutexLock l(gate_->mu);
  check_cancelled();
  CString r;
  driver_->InvokeHelper(kSignData, DISPATCH_METHOD, VT_BSTR, &r, reinterpret_cast<const BYTE*>(VTS_BSTR VTS_I4 VTS_I4),
                        static_cast<LPCTSTR>(data), hash, flag);
  return r;
}

CString CpkiAtvNew::GetP10(const CString& subjectOid, const CString& subjectFlags, const CString& pin, LONG keyAlg,
                           LONG hash, const CString& label) {
  kova::MutexLock l(gate_->mu);
  CString r;
  try {
    check_cancelled();
    driver_->InvokeHelper(kGetP10, DISPATCH_METHOD, VT_BSTR, &r,
                          reinterpret_cast<const BYTE*>(VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_BSTR),
                          static_cast<LPCTSTR>(subjectOid), static_cast<LPCTSTR>(subjectFlags),
                          static_cast<LPCTSTR>(pin), keyAlg, hash, static_cast<LPCTSTR>(label));
  } catch (CException* e) {
    e->Delete();
    r.Empty();
  }
  return r;
}

LONG CpkiAtvNew::ImportEncKeyPair(const CString& label, const CString& pin, LONG alg, const CString& keyPair) {
  kova::MutexLock l(gate_->mu);
  check_cancelled();
  LONG r = -1;
  driver_->InvokeHelper(kImportEncKeyPair, DISPATCH_METHOD, VT_I4, &r,
                        reinterpret_cast<const BYTE*>(VTS_BSTR VTS_BSTR VTS_I4 VTS_BSTR), static_cast<LPCTSTR>(label),
                        static_cast<LPCTSTR>(pin), alg, static_cast<LPCTSTR>(keyPair));
  return r;
}

LONG CpkiAtvNew::WriteCert(const CString& label, LONG a, LONG b, const CString& cert) {
  kova::MutexLock l(gate_->mu);
  check_cancelled();
  LONG r = 0;
  driver_->InvokeHelper(kWriteCert, DISPATCH_METHOD, VT_I4, &r,
                        reinterpret_cast<const BYTE*>(VTS_BSTR VTS_I4 VTS_I4 VTS_BSTR), static_cast<LPCTSTR>(label), a,
                        b, static_cast<LPCTSTR>(cert));
  return r;
}

// Logout and Close end the work on the key whoever calls them.
LONG CpkiAtvNew::Logout() {
  kova::MutexLock l(gate_->mu);
  LONG r = 0;
  driver_->InvokeHelper(kLogout, DISPATCH_METHOD, VT_I4, &r, reinterpret_cast<const BYTE*>(VTS_NONE));
  return r;
}

LONG CpkiAtvNew::Close() {
  kova::MutexLock l(gate_->mu);
  LONG r = 0;
  driver_->InvokeHelper(kClose, DISPATCH_METHOD, VT_I4, &r, reinterpret_cast<const BYTE*>(VTS_NONE));
  return r;
}
