// The certificate tab: the inserted key's certificates (from SealKeeper's
// change callback) and the root certificates of the "ROOT" store.
#pragma once

#include <atltime.h>

#include "PageBase.h"
#include "Semaphore.h"
#include "annotated_mutex.h"

class CCertCheckDlg;

class CCertDetailDlg;

// One row of the certificate list, posted by the page's worker (WM_KOVA_CERT_ITEM).
struct CertItemRow {
  tagCertInfo cert;
};

class CTabCertPage : public CKovaPage {
 public:
  CTabCertPage();
  ~CTabCertPage() override;
  CTabCertPage(const CTabCertPage&) = delete;
  CTabCertPage& operator=(const CTabCertPage&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"TabCertPage"; }
  DUI_DECLARE_MESSAGE_MAP()

  // Registers the page's change callback with the object.
  void SetSealKeeper(ICSealKeeper* keeper);
  // Ends the row worker before the main window deletes SealKeeper.
  void StopWorkers() override;
  ICSealKeeper* GetSealKeeper() const { return m_pSealKeeper; }
  // Finds the page's controls and lets the row worker start.
  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;

  void OnCertItemMessage(WPARAM wparam, CertItemRow* row);
  void OnCheckBegin();
  void SetStartBtn(int state = 0);
  void OnCheck();
  void OnRootCheck();
  void RefreshRows();
  void ShowCheckDialog();
  void SetRootListData(const std::vector<tagCertInfo>& roots);
  void SetLastCheckTime(int tab, ATL::CTime time);
  static bool IsCertListChanged(const std::vector<tagCertInfo>& old_list, std::vector<tagCertInfo>& new_list);
  // Sorted by CN, records with equal names keeping their order.
  static void SortByCN(std::vector<tagCertInfo>& list);
  static void WriteAreaInfo(const CString& area);
  // Called on SealKeeper's polling thread after every pass.
  void OnCertsChanged();

  // The page mutex's hold on m_certList, for the main window and the check dialog.
  void LockList() ACQUIRE(m_listMutex) { m_listMutex.lock(); }
  void UnlockList() RELEASE(m_listMutex) { m_listMutex.unlock(); }
  std::vector<tagCertInfo> CopyCertList();

  // Written under the page mutex; the main window reads it under the same.
  std::vector<tagCertInfo> m_certList GUARDED_BY(m_listMutex);
  // Filled and read on the window thread only (the root check runs there).
  std::vector<tagCertInfo> m_rootList;
  // The open check dialog, null while it is closed.
  CCertCheckDlg* m_pCertCheckDlg = nullptr;
  // The open detail dialog, null while it is closed.
  CCertDetailDlg* m_pDetailDlg = nullptr;
  int SelectedTab() const { return m_selectedTab; }
  const tagCertInfo& SelectedRecord() const { return m_selected; }
  ATL::CTime LastCheckTime() const { return m_lastCheck; }
  // The tab layout "certtab" as the page found it.
  DuiLib::CTabLayoutUI* GetCertTab() const { return m_pCertTab; }

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnSelectChanged(DuiLib::TNotifyUI& msg);
  void OnItemClick(DuiLib::TNotifyUI&) {}
  void OnTimer(DuiLib::TNotifyUI& msg);

 private:
  static void __stdcall NotifyThunk(int code, int param, void* context);
  static DWORD WINAPI RowWorker(LPVOID param);
  void PostRows();
  void ReadList(bool set_changed);
  void SelectClickedRecord(DuiLib::CControlUI* sender, bool root);
  void ShowDetail(const wchar_t* title);
  void SaveCheckTime();

  ICSealKeeper* m_pSealKeeper = nullptr;
  kova::Mutex m_listMutex;
  Semaphore m_semaphore;
  HANDLE m_hWorker = nullptr;
  volatile LONG m_bExit = 0;
  volatile LONG m_bChanged = 0;
  bool m_workerResumed = false;
  int m_selectedTab = 0;
  bool m_firstRootVisit = true;
  ATL::CTime m_lastCheck{0};
  ATL::CTime m_lastRootCheck{0};
  tagCertInfo m_selected;

  DuiLib::CTabLayoutUI* m_pCertTab = nullptr;
  DuiLib::CLabelUI* m_pLastCheckTime = nullptr;
  DuiLib::CControlUI* m_pCheckLogo = nullptr;
  DuiLib::CButtonUI* m_pCheckBtn = nullptr;
  DuiLib::CListUI* m_pCertListUI = nullptr;
  DuiLib::CControlUI* m_pDisplayPicture = nullptr;
  DuiLib::CLabelUI* m_pLastRootCheckTime = nullptr;
  DuiLib::CControlUI* m_pRootCheckLogo = nullptr;
  DuiLib::CButtonUI* m_pRootCheckBtn = nullptr;
  DuiLib::CListUI* m_pRootListUI = nullptr;
};

// The check dialog's rows (WM_KOVA_CERTCHECK_CERT to WM_KOVA_CERTCHECK_RESULT) are handed to it by the main window.
#include "CertCheckDlg.h"
