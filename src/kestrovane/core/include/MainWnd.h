// The main window of Kestrovane: the tray program's tabbed window and the
// owner of the main program's state (pages, module objects, settings, server
// and service configuration, worker threads).
//
// One header, one source unit a concern (src/MainWnd<Unit>.cpp):
//   Lifecycle      creation, module wiring, workers started and joined, teardown
//   Dispatch       the window procedure, key arrival and removal, the message table
//   Commands       clicks, tabs, the main and tray menus, the service page's links
//   Tray           the tray menu and the home page's display helpers
//   Config         server list and current server, service URLs, texts
//   Ext            Solvara: started, watched, ended
//   Server         the server thread, the upgrade program's start
//   CertCheck      the automatic and asked-for certificate check
//   Renewal        certificate update through RenewAgent, tax login codes
//   OutsideRenewal the outside program's extension and update requests
//   Bridge         the outside program's WM_COPYDATA requests and replies
//   Tax            the outside program's taxpayer look-up
//   ClientReport   the once-a-start report of machine, drivers and certificates
//   Reports        driver and renewal operation reports, key-model names
//   PopMsg         pushed messages, their store, the pop-up window
//   Keys           keys plugged at start, the 404 users, the repair script
//   Roots          days since the last check, the root-certificate step
//   WaitPwd        the PIN change entry and the wait notice
//   Relaunch       the restart through Relauncher, the Firefox notice
// and, of the window's members, RenewTipDialogs, SettingsDlg and OnlineService.
// The pages see the window only as IPageHost (PageHost.h).
// What the units decide takes its inputs as parameters, in headers of its
// own that need no window: RenewalDecision, ServerSearch, RenewalRecord,
// PopMsgStore, ClientReportContent, OperationReports, HomeDisplay,
// RootCertStep, KeyPlug, Users404, TaxpayerLookup, SolvaraRestarts. The
// window's methods gather the inputs, show and post what was decided.
#pragma once

#include <afxdisp.h>
#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ModuleManager.h"
#include "PageHost.h"
#include "PopMsgStore.h"
#include "RenewalRecord.h"
#include "annotated_mutex.h"
#include "TabCertPage.h"
#include "TabCheckPages.h"
#include "TabDriverPage.h"
#include "TabOtherPages.h"
#include "UIlib.h"
#include "UrlService.h"
#include "UserSettings.h"
#include "ClientReport.h"
#include "JsonReply.h"
#include "KeyPlug.h"
#include "KovaMessages.h"
#include "tagCertInfo.h"
#include "VersionRecord.h"

class ICSealKeeper;
class ITokenSetup;
class IRenewAgent;
class CTipMessage;
class CTipUpdateCert;
class CWaitFreshDlg;
class CTongheBridge;
struct IKovaHttp;
namespace Kova {
struct ICControlManager;
struct ICollectManager;
}  // namespace Kova

class CMainWnd;

// The window title a second instance looks for.
inline constexpr const wchar_t kMainWndTitle[] = L"柯斯翎";

// Posted by the main window to itself once it is created: the late start
// (CMainWnd::StartLateWork) begins behind the first frame. The timer is its
// fallback for a window hidden before that frame was drawn.
constexpr UINT WM_KOVA_LATE_START = WM_APP + 2;
constexpr UINT_PTR kLateStartTimer = 0x0B01;

// What a certificate check, update or list thread is started with. Each start
// hands its thread a record of its own, which the thread takes over and frees:
// a second start made before the first thread ran cannot change what the
// first one reads.
struct CheckThreadArg {
  CMainWnd* owner = nullptr;
  int mode = 0;
};

// A request or reply text of the outside-program bridge, handed to a thread
// of its own; the receiving thread deletes it.
struct TongheTask {
  TongheTask() = default;
  CMainWnd* owner = nullptr;
  std::string text;
};

// The records of a driver report thread (WM_KOVA_DRIVER_REPORT) and of a message
// statistics thread (WM_KOVA_MSG_STATISTICS); the thread frees its record.
struct DriverReportArg {
  CMainWnd* owner = nullptr;
  CString device_id;
  int operation = 0;
};
struct MsgStatisticsArg {
  CMainWnd* owner = nullptr;
  int count_type = 0;
  int message_id = 0;
};

struct ServerEntry {
  std::string address, port, name;
};

// The module objects of the process (one main window per process).
struct KovaModules {
  Kova::ICControlManager* plugGuard = nullptr;
  ITokenSetup* tokenSetup = nullptr;
  ICSealKeeper* sealKeeper = nullptr;
  Kova::ICollectManager* hostProbe = nullptr;
  IKovaHttp* webLink = nullptr;
  IRenewAgent* renewAgent = nullptr;
  FARPROC tokenSetupFactory = nullptr, sealKeeperFactory = nullptr, plugGuardFactory = nullptr,
          hostProbeFactory = nullptr, versionScoutFactory = nullptr, webLinkFactory = nullptr,
          renewAgentFactory = nullptr;
};
extern KovaModules g_modules;

class CMainWnd : public DuiLib::WindowImplBase, public IPageHost {
 public:
  CMainWnd();
  ~CMainWnd() override;

  LPCWSTR GetWindowClassName() const override { return L"MainWnd"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  virtual void OnSelectChanged(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

  // Runs the window's loop, shown or hidden in the tray, until it is destroyed.
  UINT RunModal(bool visible) { return ShowModal(visible); }
  // The window's handle as it was created, for the workers and pages that post
  // here. DuiLib clears its own copy on the window's thread when the window is
  // destroyed, while the workers still run until the teardown joins them; this
  // one is written once, before any worker starts, and kept, so that a late
  // post fails on a handle that is gone instead of racing that clearing.
  HWND GetHWND() const override { return m_hWnd; }

  // Configuration (MainWndConfig).
  void LoadCfg();
  void ApplyLocalServerCfg();
  void ReloadUrlService();
  static int RandomIndex(int lo, int hi);
  std::wstring GetNewsUrl(const std::string& client_id);
  std::wstring GetOnlineHelpUrl();
  std::wstring GetNetworkPageUrl();
  std::string GetQueryCertUrl();
  std::wstring GetOnlineDelayUrl();
  std::string GetMessageReportUrl();
  std::string GetClientReportUrl();
  std::string GetNoCheckCertUrl() override;
  std::string GetQueryGetPopMsgUrl() override;
  std::string GetQueryPopMsgUrl() override;
  // The URL of a service by the rule most getters follow; empty when the
  // service is not configured or no server is known.
  std::string ServiceUrl(const std::string& service);
  // False when no server is configured: the features that talk to it stay off.
  bool HasServer() const {
    kova::MutexLock lock(m_serverMutex);
    return !m_curServerAddr.empty();
  }

  // Solvara (MainWndExt).
  bool StartUpSolvara();
  bool StartCA();
  bool KillSolvara();
  static DWORD WINAPI SolvaraWatchdogThreadProc(LPVOID param);
  void OnCheckSolvara();
  CString ReadSolvaraPort();
  void LoadSolvaraWatchdogCfg();

  // Key notifications and messages (MainWndDispatch).
  bool RegisterUsbNotification();
  void OnKeyArrival(const CString& device_id);
  void OnKeyRemoval(const CString& device_id);
  void StartKeyCheck();
  // Tells the server once that this machine's client id is new.
  void SendInstallReport();
  static void ExtractDeviceId(const std::wstring& name, std::wstring& id);

  // Commands and display (MainWndTray).
  void ShowHomePage(bool show);
  void SetCheckState(int mode);
  void ShowCheckStep(const CString& text);
  void ShowLastCheckTime() override;
  void ShowServerState();
  void LoadDelayTipsCfg();
  // The one poster of report texts to the server; 0 when the post went through.
  int PostClientReport(const std::string& text);
  // Display and push helpers (MainWndRoots, MainWndPopMsg).
  void ShowCheckTime();
  void RefreshNoticeLabels();
  void SetMsgPushMode(int mode);
  bool IsChangeCertReady();
  // Loaders of configuration files (MainWndRenewal, OnlineService, MainWndPopMsg).
  void LoadTaxBureauOuList();
  void LoadOnlineServiceCfg();
  void LoadPopMsgConfig();
  void LogEx(const std::wstring& text) override;
  void LogInt(int value) override;
  void ShowVersion();

  // The start's slow steps, run on the window's thread behind the main
  // window's first frame (or at once when no frame is to be drawn: hidden,
  // headless; MainWndLifecycle): the online service's client pre-start,
  // Solvara's start and its watchdog. Run once.
  void StartLateWork();
  // Runs the late start now if it has not run yet: a session's client comes
  // after the pre-started one has been ended.
  void EnsureLateStartRan();

  // Set by the exit command: every worker loop ends, every wait is cut short.
  void RequestExit();
  bool IsExiting() const override { return m_bExit != 0; }
  // Waits up to `ms` for the stop request; true when it came.
  bool WaitStop(DWORD ms) const;

  // Read by the pages and the dialogs.
  // The suite's version as last read from its file: a copy, since the report
  // threads read it while the window thread reads the file anew.
  tagVersionIni VersionRecord() const override {
    kova::MutexLock lock(m_versionMutex);
    return m_version;
  }
  // Reads the version file anew (unreadable: the record keeps what it had).
  tagVersionIni ReloadVersion();
  const UiStrings& Texts() const override { return m_uiStrings; }
  UserSettings& Settings() { return m_settings; }
  int64_t LastCheck(PageCheck which) const override;
  void SetLastCheck(PageCheck which, int64_t when, bool save) override;
  const std::string& ClientId() const { return m_clientId; }
  CTabCertPage& CertPage() { return m_certPage; }
  // Set after a PIN change until a known key is removed: the certificate
  // check waits for the key to be plugged in again.
  bool ReinsertFlag() const override { return m_bReplug; }
  void SetReinsertFlag(bool set) override { m_bReplug = set; }
  std::vector<tagCertInfo> CertList() override { return m_certPage.CopyCertList(); }
  CtabDriverpage& DriverPage() { return m_driverPage; }
  CtabPopMsgPage& PopMsgPage() { return m_popMsgPage; }
  CtabNewspage& NewsPage() { return m_newsPage; }
  CtabServicepage& ServicePage() { return m_servicePage; }
  CPopMsgManager* PopMsgManager() const { return m_popMsgManager; }
  CTabAllCheck& AllCheckPage() { return m_allCheckPage; }
  CTabControlPage& ControlPage() { return m_controlPage; }
  int KnownKeyCount() const { return m_keys.Count(); }
  int CheckState() const { return m_checkState; }
  const std::vector<ServerEntry>& Servers() const { return m_servers; }
  std::string CurrentServerAddr() const {
    kova::MutexLock lock(m_serverMutex);
    return m_curServerAddr;
  }
  std::string CurrentServerPort() const {
    kova::MutexLock lock(m_serverMutex);
    return m_curServerPort;
  }
  bool IsSolvaraWatched() const { return m_isSolvaraLog; }
  bool KeyControlCreated() const { return m_bPkiAtvNewResult; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin\\kova\\"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MainWindow.xml"; }
  DuiLib::UILIB_RESOURCETYPE GetResourceType() const override { return DuiLib::UILIB_FILE; }
  DuiLib::CDuiString GetZIPFileName() const override { return L"kova.zip"; }
  LRESULT OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // Hides DuiLib's handle in the window's own code and its workers (see GetHWND).
  HWND m_hWnd = nullptr;

 private:
  void Teardown();
  // Ends and joins the pages' own workers (again at the teardown: no-op then).
  void StopPageWorkers();
  void LoadModules();
  void StartWorkers();
  // The posted start of the late work, and the client pre-start it runs.
  void OnLateStartMessage();
  void PreStartOnlineClient();
  // Starts a worker thread into `slot`. A thread still held there is not
  // waited for here (the user-interface thread must not block on it); it is
  // kept and joined at the teardown with the others.
  void StartWorker(HANDLE& slot, LPTHREAD_START_ROUTINE proc, LPVOID param);
  static void JoinThread(HANDLE& thread);
  LRESULT OnCustomTable(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
  void OnDeviceChange(WPARAM wparam, LPARAM lparam);
  void OnCopyData(WPARAM wparam, LPARAM lparam);
  void ShowTrayMenu();

  // Worker bodies, each in the unit of its concern; each returns when the
  // stop request comes.
  static DWORD WINAPI ClientReportThreadProc(LPVOID param);
  static DWORD WINAPI ServerThreadProc(LPVOID param);
  static DWORD WINAPI AutoCheckThreadProc(LPVOID param);
  static DWORD WINAPI KsUserListThreadProc(LPVOID param);
  static DWORD WINAPI UsbKeyScanThreadProc(LPVOID param);
  static DWORD WINAPI Load404UserListThreadProc(LPVOID param);
  static DWORD WINAPI MsgPushThreadProc(LPVOID param);
  static DWORD WINAPI CopyDataThreadProc(LPVOID param);
  static DWORD WINAPI DriverReportThreadProc(LPVOID param);
  static DWORD WINAPI MsgStatisticsThreadProc(LPVOID param);

  // Handlers of the message table (MainWndReports, MainWndKeys, MainWndRenewal,
  // MainWndWaitPwd, MainWndRoots, MainWndRelaunch).
  void ReportRenewNotice(WPARAM code, CString* serial);
  void Add404User(CString* serial);
  void OnRenewStep(UINT msg, WPARAM type, LPARAM code);
  void OnRenewCancel();
  void OnRenewFailureShown();
  void OnRenewFinished();
  void ShowRenewTipDialog(bool update);
  void ShowWaitDialog();
  void CloseWaitDialog();
  void ScanPluggedKeys();
  void ImportRootCerts();
  void FindNewVersionByUpdateMod();
  void NewVersionDownloadOk();
  void RunRelauncher();
  void ShowFirefoxNotice();

  // --- members, in the order the window's state is built ---
  bool m_bUpdateThreadRunning = false;
  CTabCertPage m_certPage;
  std::map<std::string, std::string> m_ksUsers GUARDED_BY(m_certMutex);
  HANDLE m_thdKsUserList = nullptr;
  std::atomic<bool> m_bAutoChecking{false};
  bool m_bUpdateConfirming = false;
  std::atomic<bool> m_bRenewedSincePlug{false};
  std::atomic<unsigned char> m_bExit{0};
  HANDLE m_thd404List = nullptr;
  std::vector<std::string> m_404Users GUARDED_BY(m_listMutex);
  std::string m_updateServerAddr, m_updateServerPort;
  bool m_bShowDelayTips = true;
  bool m_bReplug = false;
  CString m_strTongheWndName GUARDED_BY(m_tongheMutex);
  std::atomic<bool> m_bTongheRenewing{false};
  std::map<DuiLib::CDuiString, bool> m_menuChecks;
  bool m_bDriverFirstVisit = true;
  bool m_bControlFirstVisit = true;
  CtabNewspage m_newsPage;
  CtabPopMsgPage m_popMsgPage;
  CtabDriverpage m_driverPage;
  CTabControlPage m_controlPage;
  CtabServicepage m_servicePage;
  CtabDriverfresh m_spareDriverFresh;
  CModuleManager m_moduleManager;
  CTabAllCheck m_allCheckPage;
  DuiLib::CControlUI* m_pLayoutTab = nullptr;
  DuiLib::CControlUI* m_pHomeMid = nullptr;
  DuiLib::CControlUI* m_pHomeBottom = nullptr;
  DuiLib::CControlUI* m_pMainIcon = nullptr;
  DuiLib::CControlUI* m_pReturn = nullptr;
  DuiLib::CControlUI* m_pBtnAllCheck = nullptr;
  DuiLib::CControlUI* m_pBtnShowDetail = nullptr;
  DuiLib::CControlUI* m_pLogo = nullptr;
  DuiLib::CControlUI* m_pCheckTip = nullptr;
  DuiLib::CControlUI* m_pDetailDsp = nullptr;
  int m_daysWithoutCheck = 1;
  DuiLib::CControlUI* m_pBtnNowCheck = nullptr;
  int m_checkState = 0;
  DuiLib::CControlUI* m_pVersion = nullptr;
  DuiLib::CControlUI* m_pStateInfo = nullptr;
  HANDLE m_thdClientReport = nullptr;
  // Starts proc in slot with a record of its own (see CheckThreadArg).
  void StartOwnedWorker(HANDLE& slot, LPTHREAD_START_ROUTINE proc, int mode = 0);
  HANDLE m_thdCopyData = nullptr;
  HANDLE m_thdDriverReport = nullptr;
  HANDLE m_thdServer = nullptr;

 public:
  // Written by the server thread, read by every URL getter.
  std::atomic<int> m_serverState{0};

 private:
  std::vector<ServerEntry> m_servers;
  int m_curServerIndex = 0;
  DuiLib::CControlUI* m_pServerLabel = nullptr;
  HANDLE m_thdKeyScan = nullptr;
  HANDLE m_thdMsgPush = nullptr;
  HANDLE m_thdMsgStatistics = nullptr;
  bool m_isShowLog = false;
  bool m_isSolvaraLog = false;
  HANDLE m_thdCheckSolvara = nullptr;
  UserSettings m_settings;
  std::string m_clientId;
  std::string m_curServerAddr GUARDED_BY(m_serverMutex);
  std::string m_curServerPort GUARDED_BY(m_serverMutex) = "80";
  tagVersionIni m_version GUARDED_BY(m_versionMutex);
  std::string m_startServerAddr, m_startServerPort;
  std::string m_curServerName GUARDED_BY(m_serverMutex);
  UiStrings m_uiStrings;
  std::map<std::string, UrlServiceInfo> m_services;
  std::map<std::string, UrlServiceInfo> m_pageServices;
  HANDLE m_thdCheck = nullptr;
  HANDLE m_thdUpdate = nullptr;
  COleDispatchDriver m_pkiAtvNew;
  // One flow at a time picks its certificate; the code also reads and loads m_ksUsers under it.
  kova::Mutex m_certMutex;
  bool m_bPkiAtvNewResult = false;
  std::atomic<bool> m_bRenewalBusy{false};
  bool m_changeCertReady = false;
  CPopMsgManager* m_popMsgManager = nullptr;
  // Set once by the exit: every worker waits on it instead of sleeping.
  HANDLE m_hStop = nullptr;
  // Workers replaced in their slot by a newer one, still to be joined.
  std::vector<HANDLE> m_retiredWorkers;
  // The keys plugged as the device notices counted them.
  kova::KeyTally m_keys;
  bool m_comInitialised = false;
  // The late start (StartLateWork).
  bool m_lateStartBegun = false;
  bool m_lateStartAfterPaint = false;
  // Set when the configuration names a client to pre-start.
  bool m_onlineClientDue = false;

  // --- the main program's daily work: certificate check and renewal, the
  // server thread, reports, pop-up messages, key scan (MainWndCertCheck,
  // MainWndRenewal, RenewTipDialogs, MainWndServer, MainWndClientReport,
  // MainWndReports, MainWndPopMsg, MainWndKeys) ---
 public:
  // Certificate check (MainWndCertCheck).
  void StartCertCheckThread() override;
  // mode 0: the check at start and after a key arrived; 1: the one asked for.
  void StartCertCheck(int mode);
  int WaitThenAutoCertCheck();
  int AutoCertCheck(int mode);
  int PickRenewalCert(tagCertInfo* out, bool extension, bool show_messages) REQUIRES(m_certMutex);
  static CString BaseCertName(const CString& name);
  ATL::CTime GetServerTime();
  static int GetDaysToExpiry(const tagCertInfo& cert, const ATL::CTime& now);
  static void __stdcall ModuleProgressCallback(int msg, LPARAM lparam, void* context);
  // A modal message of the flows, shown from their worker thread; its result.
  UINT ShowMsgDetail(const std::wstring& text, const std::wstring& title, bool cancel);
  UINT ShowMessageBox(const std::wstring& text, bool cancel) override;
  // Renewal (MainWndRenewal).
  int CertUpdateFunction(tagCertInfo cert, std::string login_code, std::string last_text, int type);
  bool IsTaxBureauOu(const CString& ou);
  std::string GetCertUpdateUrl(bool for404);
  std::string GetQueryCodeUrl();
  std::string GetQueryReTaxUrl();
  std::string QueryGSLoginNum(const CString& org);
  void StartManualUpdateThread();
  void StartKsUpdateThread();
  int ManualCertUpdate();
  int KsCertUpdate();
  void LoadKsUserList();
  bool IsKsUserCode(const CString& code);
  bool FindKsUserCodeByName(const CString& name, std::string* code);
  bool IsRenewalBusy() const { return m_bRenewalBusy; }
  bool IsAutoChecking() const { return m_bAutoChecking; }
  // The open progress dialogs (null when none), for the pages and tests.
  CTipMessage* TipMessage() const { return m_pTipMessage; }
  CTipUpdateCert* TipUpdateCert() const { return m_pTipUpdateCert; }
  // Server thread (MainWndServer).
  int ServerCheck();
  int StartUpdater();
  void ReportServerSwitch(const std::vector<ServerEntry>& failed);
  int IsInternetReachable() override;
  bool ProbeCurrentServer();
  int ServerState() const override { return m_serverState; }
  int StartServerIndex() const { return m_curServerIndex; }
  std::string CurrentServerName() const {
    kova::MutexLock lock(m_serverMutex);
    return m_curServerName;
  }
  // Client report (MainWndClientReport).
  int SendClientReport();
  int FillReportCerts(ClientInfos* report);
  int FillReportKeys(ClientInfos* report);
  void CompareWithLastReport(const ClientInfos& report, bool* client_changed, bool* certs_changed,
                             bool* keys_changed);
  void SaveLastReport(const ClientInfos& report);
  std::string IeText() const override {
    kova::MutexLock lock(m_reportMutex);
    return m_ieText;
  }
  std::string OsText() const override {
    kova::MutexLock lock(m_reportMutex);
    return m_osText;
  }

 private:
  static DWORD WINAPI ManualUpdateThreadProc(LPVOID param);
  static DWORD WINAPI KsUpdateThreadProc(LPVOID param);
  // The RenewAgent call with SealKeeper's key queries suspended around it.
  int RunAutoDelay(const tagCertInfo& record, const std::string& ra_url, const std::string& tax_url,
                   const std::string& login_code, int type, const ATL::CTime& now, const std::string& last_text);
  bool EnsureKeyControl();
  std::string ServiceUrlWith(const std::string& service, const std::string& addr, const std::string& port);

  mutable kova::Mutex m_serverMutex;   // the current server's three texts
  mutable kova::Mutex m_reportMutex;   // m_ieText, m_osText
  mutable kova::Mutex m_listMutex;     // m_404Users, the tax-bureau OU list
  mutable kova::Mutex m_versionMutex;  // m_version
  // The certificate last handed to RenewAgent, read by the reports and the 404 list.
  kova::RenewalRecordSlot m_renewal;
  std::vector<std::string> m_taxBureauOus GUARDED_BY(m_listMutex);
  std::string m_ieText GUARDED_BY(m_reportMutex), m_osText GUARDED_BY(m_reportMutex);
  CTipMessage* m_pTipMessage = nullptr;
  CTipUpdateCert* m_pTipUpdateCert = nullptr;
  CWaitFreshDlg* m_pWaitDlg = nullptr;
  // Set while AutoDelay runs, so that a cancel reaches RenewAgent only then.
  std::atomic<bool> m_bAutoDelayRunning{false};

 public:
  // Driver and renewal reports, key-model names (MainWndReports).
  void ReportDriverOperation(const CString& device_id, const std::wstring& operation);
  static CString GetDriverCfgSection(const CString& device_id);
  CString DriverCfgSection(const CString& device_id) const override { return GetDriverCfgSection(device_id); }
  void UpdateDmCspLibrary(const CString& device_id);
  static std::wstring GetNoticeOprCode(int code);
  static std::wstring GetNoticeObjType(int code);
  static CString GetKeyTypeName(const CString& device_id);
  // Plugged keys, 404 users, the repair script (MainWndKeys).
  void Load404UserList();
  std::vector<std::string> Users404() const {
    kova::MutexLock lock(m_listMutex);
    return m_404Users;
  }
  int RunRepairScript();
  // Root certificates (MainWndRoots).
  bool IsRootCertInList(const CString& name);
  // The home page's "btnChangePwd" (MainWndWaitPwd).
  void OnChangePwd();
  // The wait notice of WM_KOVA_WAIT_OPEN, null while none is open.
  CWaitFreshDlg* WaitDialog() const { return m_pWaitDlg; }
  // Pop-up messages (MainWndPopMsg).
  // Stores the message in place of the one with its id (or as a new one)
  // and rewrites conf\popMsgList.xml: 0, or -1 when the file could not be
  // written (the list keeps the message all the same).
  int UpdatePopMsg(PopMsgInfo msg) override;
  std::vector<PopMsgInfo> PopMsgs() const override { return m_popMsgStore.All(); }
  void SetPopMsgs(const std::vector<PopMsgInfo>& msgs) { m_popMsgStore.Set(msgs); }
  void MsgPushLoop();
  void PostMsgStatistics(int count_type, int message_id);
  void SetChangeCertReady(bool ready);
  int PushInterval() const { return m_pushInterval; }

 private:
  struct RenewNoticeArg {
    CMainWnd* owner = nullptr;
    int code = 0;
    CString* text = nullptr;
  };
  static DWORD WINAPI RenewNoticeThreadProc(LPVOID param);
  // The stored messages and conf\popMsgList.xml, behind a lock of their own.
  kova::PopMsgStore m_popMsgStore;
  std::atomic<int> m_pushInterval{120};

  // --- the outside tax-service program's requests over WM_COPYDATA: the
  // bridge, the taxpayer lookup, its extensions and updates (MainWndBridge,
  // MainWndTax, MainWndOutsideRenewal) ---
 public:
  void OnCopyData(const std::wstring& text);
  void PostResponseToTonghe(const std::string& reply);
  std::string BuildTongheErrorReply(const std::string& type, const std::string& serial, const std::string& code);
  void BuildTongheReply(const std::string& type, const std::string& msg, const std::string& msgtype,
                        const std::string& success);
  void OnTongheRenewProgress(UINT msg, int type, int code);
  std::string TongheQueryUserinfo(const std::string& type, const std::string& content);
  bool GetUserInfoFromDS(const std::string& type, const std::wstring& serial, const std::string& swglm,
                         const std::string& shxydm, std::string& reply);
  std::string PostQueryRequestDS(const std::string& url, const std::string& body, const std::string& cookie,
                                 DiShuiResponseData& record);
  std::string BuildUserInfoReply(const std::string& type, const std::wstring& serial, const std::wstring& swglm,
                                 const std::wstring& shxydm, const std::wstring& code,
                                 const DiShuiResponseData& record);
  std::string TongheCaDelay(const std::string& type, const std::string& content);
  std::string TongheCaUpdate(const std::string& type, const std::string& content);
  bool GetDelayCertInfo(tagCertInfo* out, const std::string& serial, std::string* code);
  static bool ParseEndDate(const std::string& text, ATL::CTime* out);
  std::string GetTongheCertDelayUrl();
  std::string GetTongheCertUpdateUrl();
  bool IsTongheRenewing() const { return m_bTongheRenewing; }
  CString TongheWndName() const;

 private:
  friend class CTongheBridge;
  // Checks done, the guard taken: runs the renewal on the bridge's renewal thread.
  std::string StartTongheRenewal(const std::string& type, const std::string& serial, const tagCertInfo& cert,
                                 int opr_type, const std::string& ra_url, const std::string& tax_url,
                                 const ATL::CTime& when);
  std::shared_ptr<CTongheBridge> m_bridge;
  mutable kova::Mutex m_tongheMutex;  // m_strTongheWndName

  // --- commands of the main window, the settings dialog and the online
  // customer service (MainWndCommands, SettingsDlg, OnlineService) ---
 public:
  const std::string& StartServerAddr() const { return m_startServerAddr; }
  const std::string& StartServerPort() const { return m_startServerPort; }
  // The online-service settings of conf\onlineServiceCfg.ini.
  struct OnlineServiceCfg {
    std::wstring classId, directNumber, clientFolder, clientProcess, clientProcess2;
  };
  OnlineServiceCfg OnlineService() const { return m_onlineService; }
  // An export of MessageWrapper.dll, the library loaded at its first use; null when it is missing.
  FARPROC OnlineServiceProc(const char* name);
  bool UpdateServerKnown() const { return !m_updateServerAddr.empty(); }
  bool ShowDelayTips() const { return m_bShowDelayTips; }
  bool ShowLog() const { return m_isShowLog; }
  int DaysWithoutCheck() const { return m_daysWithoutCheck; }
  // True until the driver tab was first shown (its list check starts then).
  bool DriverFirstVisitPending() const { return m_bDriverFirstVisit; }

 private:
  void OnMenuCommand(const DuiLib::CDuiString& item);
  void OpenInIE(const std::wstring& address);
  void OnServicePageNotify(DuiLib::TNotifyUI& msg);
  OnlineServiceCfg m_onlineService;
  // MessageWrapper.dll, loaded once it is needed and freed with the window.
  struct LibraryHandle {
    HMODULE module = nullptr;
    ~LibraryHandle() {
      if (module) FreeLibrary(module);
    }
  };
  LibraryHandle m_messageWrapper;
};
