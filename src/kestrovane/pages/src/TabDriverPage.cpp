#include "TabDriverPage.h"

#include <memory>
#include <vector>

#include "CUser.h"
#include "CaughtText.h"
#include "CertDialogs.h"
#include "DialogStyle.h"
#include "DriverDialogs.h"
#include "DriverOutcome.h"
#include "ITokenSetup.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "MessageBox.h"
#include "annotated_mutex.h"
#include "host/registry.h"

namespace {
using kova::kDialogExStyle;
using kova::kDialogStyle;
constexpr wchar_t kStart[] = L"开始";

void AddLabel(DuiLib::CListContainerElementUI* row, const CString& text) {
  auto* label = new DuiLib::CLabelUI;
  row->Add(label);
  label->SetText(text.GetString());
  label->SetAttribute(L"align", L"center");
  label->SetAttribute(L"endellipsis", L"true");
  auto* gap = new DuiLib::CControlUI;
  row->Add(gap);
  gap->SetAttribute(L"width", L"0");
}

std::wstring RegText(HKEY key, const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return L"";
  return buf;
}

// The keys' providers whose vendor library ("SKFImage Path") is not on the
// machine, one line each: the library, and the vendor and package that bring
// it where the provider names them.
std::vector<std::wstring> MissingVendorLibraries() {
  std::vector<std::wstring> out;
  const wchar_t* kProviders = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviders, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY provider = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &provider) != ERROR_SUCCESS) continue;
    const std::wstring library = RegText(provider, L"SKFImage Path");
    const std::wstring vendor = RegText(provider, L"Vendor"), package = RegText(provider, L"Package");
    RegCloseKey(provider);
    if (library.empty() || GetFileAttributesW(library.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    std::wstring line = L"缺少厂商库 " + library;
    if (!package.empty())
      line += L"，请安装" + (vendor.empty() ? std::wstring() : vendor + L" 的") + L"驱动包 " + package;
    else if (!vendor.empty())
      line += L"（" + vendor + L"）";
    out.push_back(line);
  }
  RegCloseKey(root);
  return out;
}

template <class Fn>
int Guarded(int fallback, Fn fn) {
  try {
    kova::RecursiveMutexLock lock(kova::TokenSetupLock());
    return fn();
  } catch (...) {
    LOG(ERROR) << "TokenSetup call failed: " << kova::CaughtText();
    return fallback;
  }
}

// A driver still listed after its uninstall keeps its row.
int UninstallOutcome(ITokenSetup* setup, const CString& id) {
  if (id.IsEmpty()) return kTokenSetupUninstallStopped;
  return Guarded(kTokenSetupUninstallStopped, [&] {
    const int answer = setup->UninstallDriver(id);
    std::vector<TAG_KEY_DRV_INFO> left;
    if (answer == kTokenSetupUninstallRan) setup->GetDriverList(&left);
    return kova::UninstallVerdict(answer, left, id);
  });
}
}  // namespace

namespace kova {
kova::RecursiveMutex& TokenSetupLock() {
  static kova::RecursiveMutex lock;
  return lock;
}
}  // namespace kova

DUI_BEGIN_MESSAGE_MAP(CtabDriverpage, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CtabDriverpage::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CtabDriverpage::OnSelectChanged)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CtabDriverpage::OnItemClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CtabDriverpage::OnTimer)
DUI_END_MESSAGE_MAP()

CtabDriverpage::CtabDriverpage() {
  m_semaphore.Create();
  m_hWorker = CreateThread(nullptr, 0, &CtabDriverpage::CheckThreadProc, this, CREATE_SUSPENDED, nullptr);
}

CtabDriverpage::~CtabDriverpage() {
  StopWorkers();
  m_semaphore.Close();
}

void CtabDriverpage::StopWorkers() {
  InterlockedExchange(&m_bStop, 1);
  if (m_hWorker) {
    if (!m_workerResumed) ResumeThread(m_hWorker);
    m_semaphore.Release();
    // A pass in progress ends with its TokenSetup call, which its own time-outs bound.
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
  }
}

void CtabDriverpage::SetTokenSetup(ITokenSetup* setup) {
  m_pTokenSetup = setup;
  if (setup && m_hWorker && !m_workerResumed) {
    m_workerResumed = true;
    ResumeThread(m_hWorker);
  }
}

void CtabDriverpage::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  m_pLogo = FindControl(L"driverlistlogo");
  m_pBar = FindControl(L"driverlistbar");
  m_pLastCheckTime = FindControl(L"driver_lastchecktime");
  m_pStateInfo = FindControl(L"stateinfo");
  m_pStartBtn = FindControl(L"driverlistbtn");
  m_pList = static_cast<DuiLib::CListUI*>(FindControl(L"driver_list_tab"));
  m_pDisplayPicture = FindControl(L"driverDisplayPicture");
  m_pTab = static_cast<DuiLib::CTabLayoutUI*>(FindControl(L"drivertab"));
  SetLastCheckTime(ATL::CTime(m_pHost ? m_pHost->LastCheck(PageCheck::kDriver) : 0));
}

bool CtabDriverpage::ServerAnswered() const { return m_pHost && m_pHost->ServerState() != 0; }

std::vector<TAG_KEY_DRV_INFO> CtabDriverpage::CopyDriverList() {
  kova::MutexLock lock(m_listMutex);
  return m_driverList;
}

DWORD WINAPI CtabDriverpage::CheckThreadProc(LPVOID param) {
  auto* page = static_cast<CtabDriverpage*>(param);
  try {
    for (;;) {
      page->m_semaphore.Wait();
      // The wake-up may be an earlier one while the teardown sets the flag.
      if (InterlockedCompareExchange(&page->m_bStop, 0, 0)) break;
      HWND target = page->m_pHost ? page->m_pHost->GetHWND() : nullptr;
      if (page->m_pTokenSetup) {
        std::vector<TAG_KEY_DRV_INFO> fresh;
        if (page->m_bUpdateCheck && page->ServerAnswered()) {
          InterlockedExchange(&page->m_bUpdateCheck, 0);
          Guarded(0, [&] { return page->m_pTokenSetup->CheckDriverUpdate(); });
        }
        Guarded(0, [&] {
          page->m_pTokenSetup->GetDriverList(&fresh);
          return 0;
        });
        size_t count = 0;
        {
          kova::MutexLock lock(page->m_listMutex);
          page->m_driverList = std::move(fresh);
          count = page->m_driverList.size();
        }
        ::PostMessageW(target, WM_KOVA_DRIVER_CLEAR, 0, 0);
        // Each row names its place in the list the page keeps, so a message
        // its window never takes leaves nothing to free; a later pass that
        // replaces the list posts its own clear and rows behind these.
        for (size_t i = count; i-- > 0;) {
          if (page->m_pHost && page->m_pHost->IsExiting()) break;
          ::PostMessageW(target, WM_KOVA_DRIVER_ITEM, 1, static_cast<LPARAM>(i));
        }
      }
      ::PostMessageW(target, WM_KOVA_DRIVER_DONE, 1, 0);
      Sleep(10);
    }
  } catch (...) {
    LOG(ERROR) << "driver list worker ended: " << kova::CaughtText();
  }
  return 0;
}

void CtabDriverpage::OnCheck() {
  m_bIdle = false;
  m_status.PassBegan();
  SetStartBtn();
  if (m_pList) m_pList->RemoveAll();
  if (!m_pTokenSetup) {
    // Without the driver module no pass ever comes: say so and leave the button usable.
    SetStartBtn();
    SetState(L"驱动管理模块加载失败，无法检测驱动！");
    return;
  }
  m_semaphore.Release();
}

void CtabDriverpage::SetState(const wchar_t* text) {
  if (m_pStateInfo) m_pStateInfo->SetText(text);
}

void CtabDriverpage::SetStartBtn() {
  if (m_bIdle || !m_pStartBtn) return;
  if (m_pStartBtn->GetText() == kStart) {
    if (m_pDisplayPicture) m_pDisplayPicture->SetVisible(false);
    if (m_pLogo) m_pLogo->SetVisible(true);
    m_pStartBtn->SetText(L"检测中");
    m_pStartBtn->SetEnabled(false);
  } else {
    if (m_pLogo) m_pLogo->SetVisible(false);
    if (m_pDisplayPicture) m_pDisplayPicture->SetVisible(true);
    m_bIdle = true;
    m_pStartBtn->SetEnabled(true);
    m_pStartBtn->SetText(kStart);
    RecordCheckTime(ATL::CTime(0));
    SetState(m_status.PassEnded().c_str());
  }
}

void CtabDriverpage::OnListPassDone() {
  SetStartBtn();
  // What the check tab shows follows every pass, also the one an operation
  // asks for afterwards, whose list is the first to hold what it installed.
  if (FindControl(L"driverCheckFindings")) ShowCheckFindings();
}

void CtabDriverpage::SetLastCheckTime(ATL::CTime time) {
  RecordCheckTime(time);
  SetState(L"驱动列表检测成功！");
}

void CtabDriverpage::RecordCheckTime(ATL::CTime time) {
  if (time.GetTime() == 0) time = ATL::CTime::GetCurrentTime();
  CString shown;
  if (time.GetTime() > 0) {
    shown = time.Format(L"%Y-%m-%d %H:%M:%S");
    m_lastCheck = time;
    if (m_pHost) m_pHost->SetLastCheck(PageCheck::kDriver, time.GetTime(), true);
  }
  if (m_pLastCheckTime) m_pLastCheckTime->SetText(shown.GetString());
}

void CtabDriverpage::ClearList() {
  if (m_pList) m_pList->RemoveAll();
}

void CtabDriverpage::OnDriverItemMessage(LPARAM index) {
  TAG_KEY_DRV_INFO row;
  {
    kova::MutexLock lock(m_listMutex);
    // A place the list no longer has belongs to a pass that was replaced.
    if (index < 0 || static_cast<size_t>(index) >= m_driverList.size()) return;
    row = m_driverList[static_cast<size_t>(index)];
  }
  AddDriverRow(row);
}

void CtabDriverpage::AddDriverRow(const TAG_KEY_DRV_INFO& d) {
  if (!m_pList) return;
  auto* element = new DuiLib::CListContainerElementUI;
  element->SetAttribute(L"align", L"center");
  AddLabel(element, d.DriverName);
  AddLabel(element, d.CurrentVersion);
  AddLabel(element, d.ProcessName);
  AddLabel(element, d.InstallTime);
  auto* buttons = new DuiLib::CHorizontalLayoutUI;
  AddButton(buttons, L"btnUnInstall", L"卸载");
  AddButton(buttons, L"btnDriverInfo", L"详情");
  if (!d.ProcessName.IsEmpty() && m_commfunc.IsProcessRunning(d.ProcessName))
    AddButton(buttons, L"btnKillProcess", L"关闭");
  else
    AddButton(buttons, L"btnOpenProcess", L"启动");
  // Versions compare by their numbers: "10.0" is newer than "2.0".
  if (CompareDriverVersions(d.NewVersion, d.CurrentVersion) > 0)
    AddButton(buttons, L"btnDriverUpdate", L"升级");
  else
    AddButton(buttons, L"btnNULL", L"");
  element->Add(buttons);
  AddListRow(m_pList, 0, 30, element);
}

CString CtabDriverpage::GetClickedDriver(DuiLib::CControlUI* sender) {
  try {
    DuiLib::CControlUI* c = sender;
    while (c && std::wstring(c->GetClass()) != L"ListContainerElementUI") c = c->GetParent();
    if (!c || !m_pList || (m_pTab && m_pTab->GetCurSel() < 0)) return CString();
    int index = m_pList->GetItemIndex(c);
    if (index < 0) return CString();
    kova::MutexLock lock(m_listMutex);
    if (static_cast<size_t>(index) >= m_driverList.size()) return CString();
    m_selected = m_driverList[static_cast<size_t>(index)];
    return m_selected.PidVid;
  } catch (...) {
    LOG(ERROR) << "the clicked driver could not be read: " << kova::CaughtText();
    return CString();
  }
}

bool CtabDriverpage::Confirm(const std::wstring& text) {
  CMessageBox box;
  box.SetMsgText(text);
  box.SetShowCancel(true);
  UINT r = 0;
  if (box.Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) r = box.ShowModal();
  return r == 1;
}

void CtabDriverpage::Tell(const std::wstring& text) { kova::ShowNotice(m_pHost ? m_pHost->GetHWND() : nullptr, text); }

void CtabDriverpage::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  // The page's other start ("btnDriverCheck") does what the start button does.
  if (name == L"driverlistbtn" || name == L"btnDriverCheck") {
    if (!m_pStartBtn || m_pStartBtn->GetText() != kStart) return;
    if (m_pHost) ::PostMessageW(m_pHost->GetHWND(), WM_KOVA_SCAN_KEYS, 0, 0);
    if (m_pTokenSetup && ServerAnswered()) Guarded(0, [&] { return m_pTokenSetup->CheckDriverUpdate(); });
    OnCheck();
    Sleep(50);
  } else if (name == L"listmenubtn") {
    if (!m_pPaintManager) return;
    POINT pt = msg.ptMouse;
    if (m_pHost) ClientToScreen(m_pHost->GetHWND(), &pt);
    auto* menu = new DuiLib::CMenuWnd;
    menu->Init(nullptr, L"listmenu.xml", pt, m_pPaintManager);
  } else if (name == L"btnUnInstall") {
    CString id = GetClickedDriver(msg.pSender);
    if (Confirm(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？")) RunDriverOperation(id, 2);
  } else if (name == L"btnDriverUpdate") {
    CString id = GetClickedDriver(msg.pSender);
    if (Confirm(L"确认升级该驱动？")) RunDriverOperation(id, 1);
  } else if (name == L"btnDriverRollBack") {
    CString id = GetClickedDriver(msg.pSender);
    if (!Confirm(L"确认对当前驱动进行回滚？")) return;
    int r = id.IsEmpty() ? -1 : m_pTokenSetup ? Guarded(-1, [&] { return m_pTokenSetup->RollbackDriver(id); }) : -1;
    if (r != 0) {
      Tell(L"驱动回滚失败!");
    } else {
      Tell(L"驱动回滚成功!");
      m_semaphore.Release();
    }
  } else if (name == L"btnKillProcess") {
    GetClickedDriver(msg.pSender);
    if (!Confirm(L"关闭前请先拔出该驱动对应的KEY，确认关闭当前驱动进程？")) return;
    if (!m_selected.ProcessName.IsEmpty() && m_commfunc.KillProcess(m_selected.ProcessName)) {
      Tell(L"当前驱动进程关闭成功！");
      m_semaphore.Release();
    } else {
      Tell(L"当前驱动进程关闭失败，请手动关闭！");
    }
  } else if (name == L"btnOpenProcess") {
    GetClickedDriver(msg.pSender);
    if (!Confirm(L"确认启动当前驱动进程？")) return;
    CString path;
    path.Format(L"%s%s", m_selected.InstallPath.GetString(), m_selected.ProcessName.GetString());
    if (!m_selected.ProcessName.IsEmpty() && m_commfunc.StartProcess(path)) {
      Tell(L"当前驱动进程启动成功！");
      m_semaphore.Release();
    } else {
      Tell(L"当前驱动进程启动失败，请手动启动！");
    }
  } else if (name == L"btnDriverInfo") {
    GetClickedDriver(msg.pSender);
    CDriverDetailDlg dlg(L"driverdetail.xml", m_selected);
    if (dlg.Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"驱动详情", kDialogStyle, kDialogExStyle)) dlg.ShowModal();
  } else if (name == L"oneKeyBtn") {
    CDriverOneKey dlg(L"driverOneKey.xml");
    dlg.SetTokenSetup(m_pTokenSetup);
    dlg.SetHost(m_pHost);
    dlg.SetDriverPage(this);
    if (dlg.Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) dlg.ShowModal();
  }
}

void CtabDriverpage::OnSelectChanged(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender || !m_pTab) return;
  if (msg.pSender->GetName() == L"driver_list") m_pTab->SelectItem(0);
  else if (msg.pSender->GetName() == L"driver_check") m_pTab->SelectItem(1);
}

int CtabDriverpage::RunDriverOperation(const CString& device_id, int mode) {
  CUser user;
  LOG(INFO) << "driver operation " << mode << " for " << user.WStrToStr(device_id.GetString());
  {
    CtabDriverfresh dlg(L"driverefresh.xml", m_pTokenSetup, device_id, mode);
    dlg.SetHost(m_pHost);
    dlg.SetTokenSetup(m_pTokenSetup);
    dlg.SetDeviceId(device_id);
    if (dlg.Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) {
      m_hProgressWnd = dlg.GetHWND();
      dlg.StartWork();
      dlg.ShowModal();
    }
    m_hProgressWnd = nullptr;
  }
  m_semaphore.Release();
  return 0;
}

void CtabDriverpage::OnDriverOperationResult(WPARAM mode, LPARAM code) {
  const kova::DriverPageOutcome out = kova::DecideDriverPageOutcome(static_cast<int>(mode), static_cast<int>(code));
  if (!out.state.empty()) {
    SetState(out.state.c_str());
    m_status.OutcomeShown(out.state);
    // Another check may replace the line at once (a key scan runs one per plugged key).
    CUser user;
    LOG(INFO) << "driver operation " << mode << " ended with " << code
              << ", the page shows: " << user.WStrToStr(m_pStateInfo ? m_pStateInfo->GetText().GetData() : L"");
  }
  if (out.show_findings) ShowCheckFindings();
  if (!out.notice.empty()) Tell(out.notice);
  if (out.relaunch && m_pHost) ::PostMessageW(m_pHost->GetHWND(), WM_KOVA_RELAUNCH, 1, 0);
  // Each progress dialog closes itself on its own result: operations for two
  // keys plugged at once nest their dialogs, and the newest handle is not the
  // one whose operation ended.
}

void CtabDriverpage::ShowCheckFindings() {
  DuiLib::CContainerUI* pane =
      m_pTab && m_pTab->GetCount() > 1 ? dynamic_cast<DuiLib::CContainerUI*>(m_pTab->GetItemAt(1)) : nullptr;
  if (!pane) return;
  // Off the pane's border, as the list's rows are.
  pane->SetInset(RECT{12, 8, 12, 8});
  auto* findings = dynamic_cast<DuiLib::CContainerUI*>(FindControl(L"driverCheckFindings"));
  if (!findings) {
    findings = new DuiLib::CVerticalLayoutUI;
    findings->SetName(L"driverCheckFindings");
    pane->Add(findings);
  }
  findings->RemoveAll();
  auto line = [&](const std::wstring& text) {
    auto* label = new DuiLib::CLabelUI;
    findings->Add(label);
    label->SetText(text.c_str());
    label->SetFixedHeight(24);
    label->SetAttribute(L"endellipsis", L"true");
  };
  // The list's last pass; the pass that follows an operation shows its record again.
  const std::vector<TAG_KEY_DRV_INFO> drivers = CopyDriverList();
  if (drivers.empty()) line(L"未找到已安装的KEY驱动。");
  for (const TAG_KEY_DRV_INFO& d : drivers) {
    std::wstring text = std::wstring(d.DriverName.GetString()) + L"：";
    text += d.CurrentVersion.IsEmpty() ? L"未安装" : L"已安装，版本 " + std::wstring(d.CurrentVersion.GetString());
    if (CompareDriverVersions(d.NewVersion, d.CurrentVersion) > 0)
      text += L"，可升级到 " + std::wstring(d.NewVersion.GetString());
    if (!d.InstallPath.IsEmpty()) text += L"（" + std::wstring(d.InstallPath.GetString()) + L"）";
    line(text);
  }
  const std::vector<std::wstring> missing = MissingVendorLibraries();
  for (const std::wstring& m : missing) line(m);
  // The vendors' packages are Windows installers: this machine runs none.
  if (!missing.empty()) line(L"本机不运行 Windows 驱动安装程序，请安装厂商为本系统提供的驱动包。");
}

int CtabDriverpage::OnKeyRemoved(std::vector<tagCertInfo>, CString) { return 0; }

// --- the progress dialog ---

namespace {
constexpr UINT kShowCloseButton = WM_USER + 1;
}  // namespace

CtabDriverfresh::CtabDriverfresh(const std::wstring& skin, ITokenSetup* setup, const CString& device_id, int mode)
    : m_skin(skin.c_str()), m_pTokenSetup(setup), m_deviceId(device_id), m_mode(mode) {
  m_hDestroying = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hWorker = CreateThread(nullptr, 0, &CtabDriverfresh::WorkThreadProc, this, CREATE_SUSPENDED, nullptr);
}

CtabDriverfresh::~CtabDriverfresh() {
  if (m_hDestroying) SetEvent(m_hDestroying);
  if (m_hCloseThread) {
    WaitForSingleObject(m_hCloseThread, INFINITE);
    CloseHandle(m_hCloseThread);
  }
  if (m_hWorker) {
    // A worker never started has nothing to finish; a started one is bounded by TokenSetup's own time-outs.
    ResumeThread(m_hWorker);
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
  }
  if (m_hDestroying) CloseHandle(m_hDestroying);
}

void CtabDriverfresh::StartWork() {
  if (m_hWorker) ResumeThread(m_hWorker);
}

int CtabDriverfresh::WaitResult() {
  if (m_hWorker) WaitForSingleObject(m_hWorker, INFINITE);
  return m_result;
}

void CtabDriverfresh::InitWindow() {
  CenterWindow();
  const wchar_t* text = L"正在卸载当前驱动，请稍候...";
  if (m_mode == 0) text = L"证书已插入，正在进行驱动检测...";
  else if (m_mode == 1) text = L"正在进行驱动升级，请稍候...";
  else if (m_mode == 3) text = L"正在一键安装驱动，请稍候...";
  if (DuiLib::CControlUI* info = m_PaintManager.FindControl(L"InfoDriver")) info->SetText(text);
  m_hOwnWnd = GetHWND();
  if (m_hDestroying) m_hCloseThread = CreateThread(nullptr, 0, &CtabDriverfresh::CloseButtonThreadProc, this, 0, nullptr);
}

void CtabDriverfresh::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"closebtn") Close(2);
}

DWORD WINAPI CtabDriverfresh::CloseButtonThreadProc(LPVOID param) {
  auto* dlg = static_cast<CtabDriverfresh*>(param);
  for (int i = 0; i < 100; ++i)
    if (WaitForSingleObject(dlg->m_hDestroying, 80) == WAIT_OBJECT_0) return 0;
  // The control belongs to the dialog's thread: it is shown there.
  HWND h = dlg->m_hOwnWnd;
  if (h && IsWindow(h)) ::PostMessageW(h, kShowCloseButton, 0, 0);
  return 0;
}

LRESULT CtabDriverfresh::HandleCustomMessage(UINT msg, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (msg != kShowCloseButton) return 0;
  if (DuiLib::CControlUI* close = m_PaintManager.FindControl(L"closebtn")) close->SetVisible(true);
  handled = TRUE;
  return 1;
}

DWORD WINAPI CtabDriverfresh::WorkThreadProc(LPVOID param) {
  auto* dlg = static_cast<CtabDriverfresh*>(param);
  const int mode = dlg->m_mode;
  int result = -1;
  HWND target = dlg->m_pHost ? dlg->m_pHost->GetHWND() : nullptr;
  try {
    ITokenSetup* setup = dlg->m_pTokenSetup;
    const CString id = dlg->m_deviceId;
    if (setup && mode >= kova::kDriverCheckOnArrival && mode <= kova::kDriverOneKeyInstall) {
      if (mode == kova::kDriverUpgrade)
        result = Guarded(-1, [&] { return setup->UpgradeDriver(id); });
      else if (mode == kova::kDriverUninstall)
        result = UninstallOutcome(setup, id);
      else
        result = Guarded(-1, [&] { return setup->InstallDriver(id); });
      // The report goes ahead of the result; the main window takes its text back.
      const int report = kova::DriverReportFor(mode, result);
      if (report >= 0) {
        auto text = std::make_unique<CString>(id);
        if (::PostMessageW(target, WM_KOVA_DRIVER_REPORT, static_cast<WPARAM>(report),
                           reinterpret_cast<LPARAM>(text.get())))
          text.release();
      }
    }
  } catch (...) {
    LOG(ERROR) << "driver operation " << mode << " failed: " << kova::CaughtText();
  }
  dlg->m_result = result;
  ::PostMessageW(target, WM_KOVA_DRIVER_RESULT, static_cast<WPARAM>(mode), static_cast<LPARAM>(result));
  if (dlg->m_hOwnWnd) ::PostMessageW(dlg->m_hOwnWnd, WM_CLOSE, 0, 0);
  return 0;
}
