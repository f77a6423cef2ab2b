// The driver tab and its progress dialog.
#pragma once

#include <atltime.h>

#include <atomic>

#include "Commfunc.h"
#include "DriveKey.h"
#include "DriverOutcome.h"
#include "PageBase.h"
#include "Semaphore.h"
#include "annotated_mutex.h"

namespace kova {
// TokenSetup keeps one current driver object for the process: every call into
// it from the driver page, its worker and the progress dialog holds this lock.
kova::RecursiveMutex& TokenSetupLock();
}  // namespace kova

class CtabDriverpage : public CKovaPage {
 public:
  CtabDriverpage();
  ~CtabDriverpage() override;
  CtabDriverpage(const CtabDriverpage&) = delete;
  CtabDriverpage& operator=(const CtabDriverpage&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"tabDriverpage"; }
  DUI_DECLARE_MESSAGE_MAP()

  // Stores the object and lets the check worker run.
  void SetTokenSetup(ITokenSetup* setup);
  // Ends the check worker before TokenSetup goes away.
  void StopWorkers() override;
  ITokenSetup* GetTokenSetup() const { return m_pTokenSetup; }
  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;
  void SetStartBtn();
  // WM_KOVA_DRIVER_DONE: a pass of the list has ended.
  void OnListPassDone();
  // WM_KOVA_DRIVER_ITEM: lParam is the row's place in the list the last pass left.
  void OnDriverItemMessage(LPARAM index);
  void ClearList();
  // WM_KOVA_DRIVER_RESULT: the mode in wParam, the operation's result code in lParam.
  void OnDriverOperationResult(WPARAM mode, LPARAM code);
  // Under the check tab: the drivers found and the keys' vendor libraries missing.
  void ShowCheckFindings();
  // Runs one TokenSetup operation for the device behind the modal progress dialog.
  int RunDriverOperation(const CString& device_id, int mode);
  int OnKeyRemoved(std::vector<tagCertInfo> certs, CString device_id);
  void OnCheck();
  void SetLastCheckTime(ATL::CTime time);
  // The progress dialog open now (the one-key dialog sets it too).
  void SetProgressWnd(HWND wnd) { m_hProgressWnd = wnd; }
  // Asks the worker for one more list check.
  void RequestCheck() { m_semaphore.Release(); }
  // A copy of the list under its lock, for the client report.
  std::vector<TAG_KEY_DRV_INFO> CopyDriverList();
  void LockList() ACQUIRE(m_listMutex) { m_listMutex.lock(); }
  void UnlockList() RELEASE(m_listMutex) { m_listMutex.unlock(); }

  std::vector<TAG_KEY_DRV_INFO> m_driverList GUARDED_BY(m_listMutex);

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnSelectChanged(DuiLib::TNotifyUI& msg);
  void OnItemClick(DuiLib::TNotifyUI&) {}
  void OnTimer(DuiLib::TNotifyUI&) {}

 private:
  static DWORD WINAPI CheckThreadProc(LPVOID param);
  void AddDriverRow(const TAG_KEY_DRV_INFO& d);
  void RecordCheckTime(ATL::CTime time);
  CString GetClickedDriver(DuiLib::CControlUI* sender);
  bool Confirm(const std::wstring& text);
  void Tell(const std::wstring& text);
  void SetState(const wchar_t* text);
  bool ServerAnswered() const;

  volatile LONG m_bStop = 0;
  Semaphore m_semaphore;
  kova::Mutex m_listMutex;
  ITokenSetup* m_pTokenSetup = nullptr;
  HANDLE m_hWorker = nullptr;
  bool m_workerResumed = false;
  volatile LONG m_bUpdateCheck = 1;
  bool m_bIdle = true;
  DuiLib::CControlUI* m_pLogo = nullptr;
  DuiLib::CControlUI* m_pBar = nullptr;
  DuiLib::CControlUI* m_pLastCheckTime = nullptr;
  DuiLib::CControlUI* m_pStateInfo = nullptr;
  DuiLib::CControlUI* m_pStartBtn = nullptr;
  DuiLib::CListUI* m_pList = nullptr;
  DuiLib::CControlUI* m_pDisplayPicture = nullptr;
  DuiLib::CTabLayoutUI* m_pTab = nullptr;
  TAG_KEY_DRV_INFO m_selected;
  // Window thread only.
  kova::DriverStatusLine m_status;
  ATL::CTime m_lastCheck{0};
  CCommfunc m_commfunc;
  // The open progress dialog: the plugged-key scan runs operations from its
  // own thread as well as from the window's.
  std::atomic<HWND> m_hProgressWnd{nullptr};
};

// The modal dialog that runs one TokenSetup operation for one device id on
// a worker and shows a waiting text meanwhile.
class CtabDriverfresh : public CKovaPage {
 public:
  // The main window keeps one made like this; it starts no threads.
  CtabDriverfresh() = default;
  CtabDriverfresh(const std::wstring& skin, ITokenSetup* setup, const CString& device_id, int mode);
  ~CtabDriverfresh() override;
  CtabDriverfresh(const CtabDriverfresh&) = delete;
  CtabDriverfresh& operator=(const CtabDriverfresh&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"tabDriverfresh"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void SetTokenSetup(ITokenSetup* setup) { m_pTokenSetup = setup; }
  void SetDeviceId(const CString& id) { m_deviceId = id; }
  void StartWork();
  // Waits for the operation to end: its result, -1 when none ran.
  int WaitResult();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

 private:
  static DWORD WINAPI WorkThreadProc(LPVOID param);
  static DWORD WINAPI CloseButtonThreadProc(LPVOID param);

  DuiLib::CDuiString m_skin = L"driverefresh.xml";
  ITokenSetup* m_pTokenSetup = nullptr;
  CString m_deviceId;
  int m_mode = -1;
  std::atomic<int> m_result{-1};
  HANDLE m_hWorker = nullptr;
  // The dialog's own window, taken for the worker and the close-button thread
  // when it is created: the window may be destroyed while they run (a post to
  // a window that is gone does nothing).
  HWND m_hOwnWnd = nullptr;
  HANDLE m_hCloseThread = nullptr;
  HANDLE m_hDestroying = nullptr;
};
