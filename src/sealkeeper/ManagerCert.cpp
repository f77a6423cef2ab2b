// SealKeeper.dll: the module object, its polling thread, the root check,
// .reg imports and the PIN change through SetUserPIN.dll. Logs into the
// process's shared repository.
#include "ManagerCert.h"

#include <windows.h>

#include <new>

#include "CertName.h"
#include "KovaLogging.h"
#include "ProgramFolder.h"
#include "entry_guard.h"

KOVA_LOGGING_SHARED

namespace {
constexpr DWORD kPollMs = 2000;

using SetUserPINFn = int(__stdcall*)(const wchar_t* oldPin, const wchar_t* newPin, int keyType);
}  // namespace

CManagerCert::CManagerCert() {
  m_programDir = ProgramFolder().c_str();
  // Last: the first pass may run before the caller has registered its callback.
  m_thread.Start(this);
}

CManagerCert::~CManagerCert() {
  m_thread.Stop();
  if (m_hPinLibrary) FreeLibrary(m_hPinLibrary);
}

DWORD CManagerCert::CCheckThread::Run(void* owner) {
  auto* self = static_cast<CManagerCert*>(owner);
  do {
    self->Refresh();
  } while (!WaitForStop(kPollMs));
  return 0;
}

void CManagerCert::Refresh() {
  try {
    ScanCertStore();
    SealKeeperNotifyFn callback;
    void* context;
    {
      kova::MutexLock lock(m_callbackLock);
      callback = m_pCallback;
      context = m_pContext;
    }
    if (callback) callback(0, 0, context);
  } catch (...) {
    // The next pass runs as usual.
    LOG(ERROR) << "certificate scan failed: " << kova::CaughtText();
  }
}

int CManagerCert::GetCertList(std::vector<tagCertInfo>* out) try {
  if (!out) return 1;
  kova::RecursiveMutexLock lock(m_listMutex);
  out->insert(out->end(), m_certs.begin(), m_certs.end());
  return 1;
}
KOVA_ENTRY_END(0)

void CManagerCert::GetCertListBySerial(tagCertInfo* out, const wchar_t* serial) try {
  if (!out || !serial) return;
  kova::RecursiveMutexLock lock(m_listMutex);
  // The scan's own appends take the mutex again on this thread.
  if (!m_certs.empty() && ScanCertStore()) {
    for (size_t i = 0; i < m_certs.size(); ++i)
      if (m_certs[i].strSerialNum == serial) *out = m_certs[i];
  }
}
KOVA_ENTRY_END_VOID

int CManagerCert::CheckRootCert(std::vector<tagCertInfo>& out) try {
  kova::MutexLock lock(m_rootLock);
  m_roots.clear();
  if (!CollectRootCerts(m_roots)) {
    LOG(ERROR) << "Check Root Cert Failed.";
    m_roots.clear();
    return 0;
  }
  out = m_roots;
  m_roots.clear();
  return 1;
}
KOVA_ENTRY_END(0)

int CManagerCert::ImportRegFile(const wchar_t* file) try {
  CString params = L" /s \"" + m_programDir + (file ? file : L"") + L"\"";
  ShellExecuteW(nullptr, L"open", L"regedit.exe", params, nullptr, SW_HIDE);
  return 1;
}
KOVA_ENTRY_END(1)

int CManagerCert::SetUserPIN(const wchar_t* oldPin, const wchar_t* newPin, int keyType) try {
  kova::MutexLock lock(m_pinLock);
  if (m_hPinLibrary) {
    FreeLibrary(m_hPinLibrary);
    m_hPinLibrary = nullptr;
  }
  m_hPinLibrary = LoadLibraryW(m_programDir + L"SetUserPIN.dll");
  if (!m_hPinLibrary) return kSealKeeperNoPinLibrary;
  auto fn = reinterpret_cast<SetUserPINFn>(GetProcAddress(m_hPinLibrary, "SetUserPIN"));
  if (!fn) return kSealKeeperNoPinLibrary;
  return fn(oldPin, newPin, keyType);
}
KOVA_ENTRY_END(kSealKeeperNoPinLibrary)

int CManagerCert::ReservedOp(const wchar_t*) { return 1; }

void CManagerCert::SetNotifyCallback(SealKeeperNotifyFn callback, void* context) {
  kova::MutexLock lock(m_callbackLock);
  m_pCallback = callback;
  m_pContext = context;
}

void CManagerCert::SuspendKeyQuery() { m_suspended.store(1); }

void CManagerCert::ResumeKeyQuery() { m_suspended.store(0); }

KOVA_EXPORT ICSealKeeper* __stdcall ManagerCert() try { return new CManagerCert; }
KOVA_ENTRY_END(nullptr)

// The same factory under the name a C++ caller's declaration of it links to.
extern "C" __attribute__((visibility("default"), alias("ManagerCert"), nothrow)) ICSealKeeper* _Z11ManagerCertv();
