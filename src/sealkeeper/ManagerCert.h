// The certificate-store module behind ICSealKeeper: the polling thread keeps
// the list of the key's certificates from the user's "MY" store.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "ICSealKeeper.h"
#include "annotated_mutex.h"
#include "Thread.h"
#include "tagCertInfo.h"

class CManagerCert : public ICSealKeeper {
 public:
  CManagerCert();
  ~CManagerCert() override;

  int GetCertList(std::vector<tagCertInfo>* out) override;
  void GetCertListBySerial(tagCertInfo* out, const wchar_t* serial) override;
  int CheckRootCert(std::vector<tagCertInfo>& out) override;
  int ImportRegFile(const wchar_t* file) override;
  int SetUserPIN(const wchar_t* oldPin, const wchar_t* newPin, int keyType) override;
  int ReservedOp(const wchar_t* text) override;
  void SetNotifyCallback(SealKeeperNotifyFn callback, void* context) override;
  void SuspendKeyQuery() override;
  void ResumeKeyQuery() override;

  // One polling pass: the list rebuilt from the store, then the callback.
  void Refresh();
  // One scan of "MY" into the current list; 0 when the store cannot be
  // opened (the list is then left as it was), else 1.
  int ScanCertStore();
  // Fills the work record of a scan from one certificate (and its full
  // serial): 1 accepted, 0 rejected.
  int CertContextParse(PCCERT_CONTEXT cert, tagCertInfo& work, CString& fullSerial);
  // Provider name of the certificate's private key (cached by full serial), or empty.
  CString GetKeyProviderName(PCCERT_CONTEXT cert, const CString& serial);
  static int GetKeyTypeByCsp(const CString& csp);
  static CString GetVidPidByCsp(const CString& csp);

 private:
  class CCheckThread : public CThread {
   protected:
    DWORD Run(void* owner) override;
  };

  kova::Mutex m_callbackLock;  // the callback and its context change together
  SealKeeperNotifyFn m_pCallback GUARDED_BY(m_callbackLock) = nullptr;
  void* m_pContext GUARDED_BY(m_callbackLock) = nullptr;
  CCheckThread m_thread;
  // Recursive: GetCertListBySerial holds it across a scan whose appends take it again.
  kova::RecursiveMutex m_listMutex;
  std::vector<tagCertInfo> m_certs GUARDED_BY(m_listMutex);
  kova::Mutex m_rootLock;  // two callers of CheckRootCert share m_roots
  std::vector<tagCertInfo> m_roots GUARDED_BY(m_rootLock);
  CString m_programDir;
  kova::Mutex m_cacheLock;
  std::map<std::wstring, CString> m_providerCache GUARDED_BY(m_cacheLock);  // upper-cased full serial -> provider
  std::atomic<int> m_suspended{0};
  kova::Mutex m_pinLock;
  HMODULE m_hPinLibrary GUARDED_BY(m_pinLock) = nullptr;
  friend class CCheckThread;
};
