// Creation of the main window, the wiring of the modules and the teardown.
#include <objbase.h>

#include "CUser.h"
#include "Commfunc.h"
#include "ICControlManager.h"
#include "ICSealKeeper.h"
#include "ICollectManager.h"
#include "IKovaHttp.h"
#include "IRenewAgent.h"
#include "ITokenSetup.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "UsbKeyTable.h"
#include "entry_guard.h"

KovaModules g_modules;

namespace {
constexpr UINT kIconKnownKey = 103;
constexpr UINT kIconNoKey = 107;

template <class T>
T* Make(FARPROC factory) {
  if (!factory) return nullptr;
  return kova::guarded<T*>(nullptr, [&] { return reinterpret_cast<T*(__stdcall*)()>(factory)(); });
}

template <class T>
void Destroy(T*& object) {
  if (!object) return;
  try {
    delete object;
  } catch (...) {
    // A module's destructor must not take the teardown down with it.
    LOG(ERROR) << "a module's destructor failed: " << kova::CaughtText();
  }
  object = nullptr;
}

bool HasKnownKeyPlugged() {
  std::vector<std::wstring> paths;
  EnumUsbDevicePaths(paths);
  for (auto& p : paths) {
    std::wstring id;
    CMainWnd::ExtractDeviceId(p, id);
    for (auto& c : id) c = static_cast<wchar_t>(towlower(c));
    if (!id.empty() && GetKeyTypeFromDeviceId(id) != 0) return true;
  }
  return false;
}
}  // namespace

// What the About dialog reads of its owner.
tagVersionIni MainWndReloadVersion(CMainWnd* owner) { return owner->ReloadVersion(); }
std::string MainWndUiText(CMainWnd* owner, const char* name) {
  const UiStrings& t = owner->Texts();
  if (std::string(name) == "update_current_version") return t.update_current_version;
  if (std::string(name) == "about_inner_version") return t.about_inner_version;
  if (std::string(name) == "about_outer_version") return t.about_outer_version;
  return std::string();
}

CMainWnd::CMainWnd() {
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_changeCertReady = IsChangeCertReady();
}

CMainWnd::~CMainWnd() {
  Teardown();
  for (const wchar_t* name : {L"tabNewspage", L"tabCertpage", L"tabDriverpage", L"tabControlpage", L"tabServicepage",
                              L"tabHelppage", L"tabAllCheckPage", L"tabPopMsgPage"})
    RemoveVirtualWnd(name);
  if (m_hStop) CloseHandle(m_hStop);
}

void CMainWnd::RequestExit() {
  m_bExit = 1;
  if (m_hStop) SetEvent(m_hStop);
}

bool CMainWnd::WaitStop(DWORD ms) const {
  return m_bExit || !m_hStop || WaitForSingleObject(m_hStop, ms) == WAIT_OBJECT_0;
}

void CMainWnd::JoinThread(HANDLE& thread) {
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}

void CMainWnd::StartWorker(HANDLE& slot, LPTHREAD_START_ROUTINE proc, LPVOID param) {
  // Those that have finished meanwhile go now.
  for (auto it = m_retiredWorkers.begin(); it != m_retiredWorkers.end();) {
    if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
      CloseHandle(*it);
      it = m_retiredWorkers.erase(it);
    } else {
      ++it;
    }
  }
  if (slot) m_retiredWorkers.push_back(slot);
  slot = CreateThread(nullptr, 0, proc, param, 0, nullptr);
}

void CMainWnd::StartOwnedWorker(HANDLE& slot, LPTHREAD_START_ROUTINE proc, int mode) {
  auto arg = std::make_unique<CheckThreadArg>();
  arg->owner = this;
  arg->mode = mode;
  StartWorker(slot, proc, arg.get());
  // A thread that started owns its record; one that did not leaves it here.
  if (slot) arg.release();
}

LRESULT CMainWnd::OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  m_hWnd = CWindowWnd::GetHWND();
  m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
  m_bPkiAtvNewResult = m_pkiAtvNew.CreateDispatch(L"PkiAtv.pkiAtvNew") != FALSE;
  if (!m_bPkiAtvNewResult) LOG(ERROR) << "Faild to CreateDispatch PkiAtv.pkiAtvNew";
  RegisterUsbNotification();
  LoadCfg();
  LoadDelayTipsCfg();
  m_settings.Load();
  if (m_settings.serverAddr[0] == '?' || m_settings.serverAddr[0] == 0) {
    snprintf(m_settings.serverAddr, sizeof m_settings.serverAddr, "%.255s", m_startServerAddr.c_str());
    snprintf(m_settings.serverPort, sizeof m_settings.serverPort, "%.9s", m_startServerPort.c_str());
  }
  LoadModules();
  LRESULT r = WindowImplBase::OnCreate(msg, wparam, lparam, handled);
  if (r != 0) LOG(ERROR) << "skin\\kova\\MainWindow.xml cannot be read: the main window is not created";
  return r;
}

void CMainWnd::LoadModules() {
  CUser user;
  std::wstring host, port;
  {
    kova::MutexLock lock(m_serverMutex);
    host = user.StrToWStr(m_curServerAddr);
    port = user.StrToWStr(m_curServerPort);
  }
  g_modules.plugGuardFactory = m_moduleManager.LoadOcxModule();
  if (!g_modules.plugGuardFactory) {
    LOG(ERROR) << "Faild to Load OCX control module";
  } else if ((g_modules.plugGuard = Make<Kova::ICControlManager>(g_modules.plugGuardFactory))) {
    m_controlPage.SetControlManager(g_modules.plugGuard);
    m_controlPage.SetHost(this);
    m_allCheckPage.SetControlManager(g_modules.plugGuard);
    m_allCheckPage.SetHost(this);
    kova::guarded(0, [&] {
      g_modules.plugGuard->SetServer(host, port);
      return 0;
    });
  }
  g_modules.tokenSetupFactory = m_moduleManager.LoadTokenSetupModule();
  g_modules.sealKeeperFactory = m_moduleManager.LoadSealKeeperModule();
  g_modules.versionScoutFactory = m_moduleManager.LoadVersionScoutModule();
  g_modules.hostProbeFactory = m_moduleManager.LoadHostProbeModule();
  g_modules.webLinkFactory = m_moduleManager.LoadWebLinkModule();
  g_modules.renewAgentFactory = m_moduleManager.LoadRenewAgentModule();

  g_modules.webLink = Make<IKovaHttp>(g_modules.webLinkFactory);
  if ((g_modules.sealKeeper = Make<ICSealKeeper>(g_modules.sealKeeperFactory))) {
    m_certPage.SetSealKeeper(g_modules.sealKeeper);
    m_certPage.SetHost(this);
  }
  if ((g_modules.tokenSetup = Make<ITokenSetup>(g_modules.tokenSetupFactory))) {
    m_driverPage.SetTokenSetup(g_modules.tokenSetup);
    m_driverPage.SetHost(this);
    kova::guarded(0, [&] {
      g_modules.tokenSetup->SetServer(host, port);
      return 0;
    });
    m_allCheckPage.SetTokenSetup(g_modules.tokenSetup);
  }
  if ((g_modules.hostProbe = Make<Kova::ICollectManager>(g_modules.hostProbeFactory))) {
    kova::guarded(0, [&] { return g_modules.hostProbe->Init(); });
    m_controlPage.SetCollectManager(g_modules.hostProbe);
    bool is_new = false;
    m_clientId = kova::guarded(std::string(), [&] { return g_modules.hostProbe->GetUUID(&is_new); });
    if (is_new) m_settings.SetNewClientId(true);
    m_allCheckPage.SetCollectManager(g_modules.hostProbe);
  }
  if (g_modules.renewAgentFactory) {
    g_modules.renewAgent = Make<IRenewAgent>(g_modules.renewAgentFactory);
    if (g_modules.renewAgent) {
      kova::guarded(0, [&] { return g_modules.renewAgent->SetKeyControl(&m_pkiAtvNew); });
    } else {
      LOG(INFO) << "加载延期模块失败 !";
    }
  }
}

void CMainWnd::InitWindow() {
  LOG(INFO) << "Enter "
            << "CMainWnd::InitWindow"
            << " ThreadID: " << GetCurrentThreadId();
  CenterWindow();
  SetIcon(kIconKnownKey);
  m_PaintManager.GetTrayObject().CreateTrayIcon(m_hWnd, HasKnownKeyPlugged() ? kIconKnownKey : kIconNoKey,
                                                kMainWndTitle, WM_KOVA_TRAY);
  m_pStateInfo = m_PaintManager.FindControl(L"StateInfo");
  m_pVersion = m_PaintManager.FindControl(L"version");
  ShowVersion();

  m_controlPage.SetPaintManager(&m_PaintManager);
  m_controlPage.SetHost(this);
  m_newsPage.SetPaintManager(&m_PaintManager);
  m_certPage.SetHost(this);
  m_certPage.SetPaintManager(&m_PaintManager);
  m_driverPage.SetHost(this);
  m_driverPage.SetPaintManager(&m_PaintManager);
  m_servicePage.SetPaintManager(&m_PaintManager);
  m_allCheckPage.SetPaintManager(&m_PaintManager);
  m_allCheckPage.SetHost(this);
  m_popMsgPage.SetHost(this);
  m_popMsgPage.SetPaintManager(&m_PaintManager);

  m_pLayoutTab = m_PaintManager.FindControl(L"layoutTab");
  m_pHomeMid = m_PaintManager.FindControl(L"layoutHomePageMid");
  m_pHomeBottom = m_PaintManager.FindControl(L"layoutHomePageBottom");
  m_pMainIcon = m_PaintManager.FindControl(L"layoutMainIcon");
  m_pReturn = m_PaintManager.FindControl(L"layoutReturn");
  m_pBtnAllCheck = m_PaintManager.FindControl(L"btnAllCheck");
  m_pBtnShowDetail = m_PaintManager.FindControl(L"btnShowDetail");
  if (m_pBtnShowDetail) m_pBtnShowDetail->SetVisible(false);
  m_pBtnNowCheck = m_PaintManager.FindControl(L"btnNowCheck");
  if (m_pBtnNowCheck) m_pBtnNowCheck->SetVisible(false);
  m_pCheckTip = m_PaintManager.FindControl(L"txtHomepageCheckTip");
  m_pDetailDsp = m_PaintManager.FindControl(L"txtHomepageDetailDsp");
  m_pLogo = m_PaintManager.FindControl(L"btnHomepageLogo");
  m_pServerLabel = m_PaintManager.FindControl(L"currentServer");
  if (m_pLogo) m_pLogo->SetEnabled(false);

  m_popMsgManager = new CPopMsgManager(this);
  m_checkState = 0;
  ShowHomePage(true);
  ShowCheckTime();

  AddVirtualWnd(L"tabAllCheckPage", &m_allCheckPage);
  AddVirtualWnd(L"tabCertpage", &m_certPage);
  AddVirtualWnd(L"tabDriverpage", &m_driverPage);
  AddVirtualWnd(L"tabControlpage", &m_controlPage);
  AddVirtualWnd(L"tabServicepage", &m_servicePage);
  AddVirtualWnd(L"tabPopMsgPage", &m_popMsgPage);
  m_servicePage.SetHost(this);
  StartWorkers();
  RefreshNoticeLabels();
  // Handled once the loop runs, after the window was shown or hidden.
  ::PostMessageW(m_hWnd, WM_KOVA_LATE_START, 0, 0);
}

void CMainWnd::OnLateStartMessage() {
  if (m_lateStartBegun) return;
  // Posted messages come before WM_PAINT: with a frame still to be drawn
  // the late start waits for its paint.
  if (::GetUpdateRect(m_hWnd, nullptr, FALSE)) {
    m_lateStartAfterPaint = true;
    ::SetTimer(m_hWnd, kLateStartTimer, 2000, nullptr);
    return;
  }
  StartLateWork();
}

void CMainWnd::StartLateWork() {
  m_lateStartAfterPaint = false;
  if (m_lateStartBegun) return;
  m_lateStartBegun = true;
  ::KillTimer(m_hWnd, kLateStartTimer);
  // On the window's thread, as before the window: the pages and the
  // dialogs, which run on it too, meet the pre-start over and Solvara
  // started, whenever they come.
  try {
    PreStartOnlineClient();
  } catch (...) {
    LOG(ERROR) << "the online service's client pre-start failed: " << kova::CaughtText();
  }
  if (m_onlineClientDue) LOG(INFO) << "online service: the client's pre-start has ended";
  try {
    StartUpSolvara();
  } catch (...) {
    LOG(ERROR) << "Solvara's start failed: " << kova::CaughtText();
  }
  LOG(INFO) << "the start's late steps are done";
}

void CMainWnd::StartWorkers() {
  StartOwnedWorker(m_thdClientReport, &CMainWnd::ClientReportThreadProc);
  StartOwnedWorker(m_thdServer, &CMainWnd::ServerThreadProc);
  StartCertCheck(0);
  StartOwnedWorker(m_thdKsUserList, &CMainWnd::KsUserListThreadProc);
  StartOwnedWorker(m_thdKeyScan, &CMainWnd::UsbKeyScanThreadProc);
  StartOwnedWorker(m_thd404List, &CMainWnd::Load404UserListThreadProc);
  StartWorker(m_thdMsgPush, &CMainWnd::MsgPushThreadProc, this);
}

tagVersionIni CMainWnd::ReloadVersion() {
  tagVersionIni version = VersionRecord();
  g_Commfunc.ReadVersionIni(version);
  kova::MutexLock lock(m_versionMutex);
  m_version = version;
  return version;
}

void CMainWnd::ShowVersion() {
  const tagVersionIni version = ReloadVersion();
  if (!m_pVersion) return;
  // The text is the translators' and is never a format: the version goes in as text.
  std::string text = m_uiStrings.update_current_version;
  const std::string* parts[] = {&version.MajorVersion, &version.MinorVersion, &version.Build,
                                &version.PrivateNumber};
  size_t at = 0;
  for (const std::string* part : parts) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, *part);
    at += part->size();
  }
  if (text.size() > 255) text.resize(255);
  CUser user;
  m_pVersion->SetText(user.StrToWStr(text).c_str());
}

void CMainWnd::StopPageWorkers() {
  for (CKovaPage* page :
       std::initializer_list<CKovaPage*>{&m_certPage, &m_driverPage, &m_controlPage, &m_allCheckPage, &m_newsPage,
                                         &m_servicePage, &m_popMsgPage, &m_spareDriverFresh})
    page->StopWorkers();
}

void CMainWnd::Teardown() {
  RequestExit();
  KillSolvara();
  // Every worker watches the stop request; all are finished before anything
  // they use (modules, pages, the window) goes away.
  for (HANDLE* t :
       {&m_thdClientReport, &m_thdDriverReport, &m_thdCopyData, &m_thdCheck, &m_thdUpdate, &m_thdServer, &m_thdKeyScan,
        &m_thdMsgPush, &m_thdMsgStatistics, &m_thdCheckSolvara, &m_thdKsUserList, &m_thd404List})
    JoinThread(*t);
  for (HANDLE& t : m_retiredWorkers) JoinThread(t);
  m_retiredWorkers.clear();
  // The pages' own workers use the module objects too.
  StopPageWorkers();
  Destroy(g_modules.plugGuard);
  Destroy(g_modules.sealKeeper);
  Destroy(g_modules.tokenSetup);
  Destroy(g_modules.webLink);
  Destroy(g_modules.hostProbe);
  Destroy(g_modules.renewAgent);
  delete m_popMsgManager;
  m_popMsgManager = nullptr;
  m_pkiAtvNew.ReleaseDispatch();
  if (m_comInitialised) CoUninitialize();
  m_comInitialised = false;
}
