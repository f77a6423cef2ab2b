// The certificate check dialog: the key's certificates tested one after the
// other on a worker (RSA through the Vomex checker, SM2 through the NetONEX
// checker), a progress line per test that turns into its result line, and
// the check states handed back to the certificate page.
#pragma once

#include <atlstr.h>

#include <atomic>
#include <string>
#include <vector>

#include "BaseTabPage.h"
#include "tagCertInfo.h"
#include "annotated_mutex.h"

class CTabCertPage;

// One PIN typed during the dialog's life, for the certificates of one name.
struct CertPinEntry {
  CString name;
  std::wstring pin;
};

class CCertCheckDlg : public CBaseTabPage {
 public:
  explicit CCertCheckDlg(const std::wstring& skin);
  ~CCertCheckDlg() override;
  CCertCheckDlg(const CCertCheckDlg&) = delete;
  CCertCheckDlg& operator=(const CCertCheckDlg&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"CCertCheckDlg"; }
  void SetCertPage(CTabCertPage* page) { m_pCertPage = page; }
  // The window that receives the worker's row messages (the main window).
  void SetOwnerWindow(HWND owner) { m_hOwner = owner; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // WM_KOVA_CERTCHECK_CERT to WM_KOVA_CERTCHECK_RESULT, on the user-interface thread.
  void AddCertRow(const CString& name, WPARAM encryption);
  void AddInfoRow(const CString& text);
  void SetResultRow(const CString& text, WPARAM passed);
  // The page rebuilds its rows: stop, end with 2, hand nothing back.
  void ForceClose();

  // The cached PIN for a certificate name; asks the user when there is none
  // (empty when the user cancelled).
  std::wstring GetCertPin(const CString& name);
  void ForgetCertPin(const CString& name);

  // The checked records, valid once the worker has ended.
  std::vector<tagCertInfo> CheckedList();
  bool WorkerEnded() const { return m_bWorkerEnded; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  static DWORD WINAPI CheckThread(LPVOID param);
  void RunChecks();
  int CheckRsaSigning(const tagCertInfo& cert);
  int CheckRsaEncryption(const tagCertInfo& cert);
  int CheckSm2(const tagCertInfo& cert, bool signing);
  // Posts a row message with a new text; false once the stop request came.
  bool Post(UINT msg, WPARAM wparam, const std::wstring& text);
  bool Stopping() const { return m_bStop; }
  // Asks the worker to stop, closes a question it waits on, waits for its end.
  void StopWorker();
  void HandBack();

  DuiLib::CDuiString m_skin;
  CTabCertPage* m_pCertPage = nullptr;
  HWND m_hOwner = nullptr;
  DuiLib::CListUI* m_pList = nullptr;
  DuiLib::CLabelUI* m_pProgress = nullptr;
  HANDLE m_hWorker = nullptr;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bWorkerEnded{false};
  std::atomic<bool> m_bClosed{false};
  // The modal question the worker waits on (PIN prompt or wrong-PIN notice).
  std::atomic<HWND> m_hQuestion{nullptr};
  kova::Mutex m_mutex;
  std::vector<tagCertInfo> m_checked GUARDED_BY(m_mutex);
  std::vector<CertPinEntry> m_pins GUARDED_BY(m_mutex);
};
