#include "TabDriverPage.h"

#include <map>
#include <vector>

#include "CUser.h"
#include "CertDialogs.h"
#include "DriverDialogs.h"
#include "ITokenSetup.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "MessageBox.h"
#include "annotated_mutex.h"
#include "host/registry.h"

namespace {
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;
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

// Rows on their way from the list worker to the window thread. A window that
// closes before it takes its posted rows drops them with its queue; the page
// frees what is still here when it ends.
class PendingRows {
 public:
  void Add(const CtabDriverpage* page, DriverItemRow* row) {
    kova::MutexLock lock(mu_);
    rows_.emplace(row, page);
  }
  // True when `row` was on its way to `page` (it is the caller's now).
  bool Take(const CtabDriverpage* page, DriverItemRow* row) {
    kova::MutexLock lock(mu_);
    auto it = rows_.find(row);
    if (it == rows_.end() || it->second != page) return false;
    rows_.erase(it);
    return true;
  }
  void FreeAll(const CtabDriverpage* page) {
    std::vector<DriverItemRow*> left;
    {
      kova::MutexLock lock(mu_);
      for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->second == page) {
          left.push_back(it->first);
          it = rows_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (DriverItemRow* row : left) delete row;
  }

 private:
  kova::Mutex mu_;
  std::map<DriverItemRow*, const CtabDriverpage*> rows_ GUARDED_BY(mu_);
};

// Never destroyed: a page may end after the statics of the program.
PendingRows& Pending() {
  static PendingRows* rows = new PendingRows;
  return *rows;
}

template <class Fn>
int Guarded(int fallback, Fn fn) {
  try {
    kova::RecursiveMutexLock lock(kova::TokenSetupLock());
    return fn();
  } catch (...) {
    return fallback;
  }
}

// TokenSetup answers that an uninstall ran; whether the driver went is what
// its list says afterwards (a driver still there keeps its row).
int UninstallOutcome(ITokenSetup* setup, const CString& id) {
  if (id.IsEmpty()) return kTokenSetupUninstallStopped;
  return Guarded(kTokenSetupUninstallStopped, [&] {
    if (setup->UninstallDriver(id) != kTokenSetupUninstallRan) return kTokenSetupUninstallStopped;
    std::vector<TAG_KEY_DRV_INFO> left;
    setup->GetDriverList(&left);
    for (const auto& r : left)
      if (r.PidVid.CompareNoCase(id) == 0) return kTokenSetupUninstallStopped;
    return kTokenSetupUninstallRan;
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
  Pending().FreeAll(this);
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
        std::vector<TAG_KEY_DRV_INFO> rows;
        {
          kova::MutexLock lock(page->m_listMutex);
          page->m_driverList = std::move(fresh);
          rows = page->m_driverList;
        }
        ::PostMessageW(target, WM_KOVA_DRIVER_CLEAR, 0, 0);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
          // A window on its way out would never take the record back.
          if (page->m_pHost && page->m_pHost->IsExiting()) break;
          auto* row = new DriverItemRow{*it};
          Pending().Add(page, row);
          if (!::PostMessageW(target, WM_KOVA_DRIVER_ITEM, 1, reinterpret_cast<LPARAM>(row)) &&
              Pending().Take(page, row))
            delete row;
        }
      }
      ::PostMessageW(target, WM_KOVA_DRIVER_DONE, 1, 0);
      Sleep(10);
    }
  } catch (...) {
  }
  return 0;
}

void CtabDriverpage::OnCheck() {
  m_bIdle = false;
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
    SetLastCheckTime(ATL::CTime(0));
    // What the check tab shows follows the pass that just ended.
    if (FindControl(L"driverCheckFindings")) ShowCheckFindings();
  }
}

void CtabDriverpage::SetLastCheckTime(ATL::CTime time) {
  if (time.GetTime() == 0) time = ATL::CTime::GetCurrentTime();
  CString shown;
  if (time.GetTime() > 0) {
    shown = time.Format(L"%Y-%m-%d %H:%M:%S");
    m_lastCheck = time;
    if (m_pHost) m_pHost->SetLastCheck(PageCheck::kDriver, time.GetTime(), true);
  }
  SetState(L"驱动列表检测成功！");
  if (m_pLastCheckTime) m_pLastCheckTime->SetText(shown.GetString());
}

void CtabDriverpage::ClearList() {
  if (m_pList) m_pList->RemoveAll();
}

void CtabDriverpage::OnDriverItemMessage(DriverItemRow* row) {
  // Only a row this page's worker sent, and only once.
  if (!Pending().Take(this, row)) return;
  AddDriverRow(row);
  delete row;
}

void CtabDriverpage::AddDriverRow(DriverItemRow* row) {
  if (!row || !m_pList) return;
  const TAG_KEY_DRV_INFO& d = row->info;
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
    return CString();
  }
}

bool CtabDriverpage::Confirm(const std::wstring& text) {
  auto* box = new CMessageBox;
  box->SetMsgText(text);
  box->SetShowCancel(true);
  UINT r = 0;
  if (box->Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) r = box->ShowModal();
  delete box;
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
    auto* dlg = new CDriverDetailDlg(L"driverdetail.xml", m_selected);
    if (dlg->Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"驱动详情", kDialogStyle, kDialogExStyle))
      dlg->ShowModal();
    delete dlg;
  } else if (name == L"oneKeyBtn") {
    auto* dlg = new CDriverOneKey(L"driverOneKey.xml");
    dlg->SetTokenSetup(m_pTokenSetup);
    dlg->SetHost(m_pHost);
    dlg->SetDriverPage(this);
    if (dlg->Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
    delete dlg;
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
  auto* dlg = new CtabDriverfresh(L"driverefresh.xml", m_pTokenSetup, device_id, mode);
  dlg->SetHost(m_pHost);
  dlg->SetTokenSetup(m_pTokenSetup);
  dlg->SetDeviceId(device_id);
  if (dlg->Create(m_pHost ? m_pHost->GetHWND() : nullptr, L"", kDialogStyle, kDialogExStyle)) {
    m_hProgressWnd = dlg->GetHWND();
    dlg->StartWork();
    dlg->ShowModal();
  }
  m_hProgressWnd = nullptr;
  delete dlg;
  m_semaphore.Release();
  return 0;
}

void CtabDriverpage::OnDriverOperationResult(WPARAM mode, LPARAM lcode) {
  const int code = static_cast<int>(lcode);
  const unsigned int u = static_cast<unsigned int>(code);
  switch (mode) {
    case 0:
      if (code == 0) SetState(L"驱动安装成功！");
      else if (u == 0xE0010407u) SetState(L"驱动安装文件不存在！");
      else SetState(L"驱动检测完成！");
      ShowCheckFindings();
      break;
    case 1:
      if (code == 0) {
        SetState(L"驱动升级成功！");
        Tell(L"驱动升级成功！ 请重新启动柯斯翎！");
        if (m_pHost) ::PostMessageW(m_pHost->GetHWND(), WM_KOVA_RELAUNCH, 1, 0);
      } else if (u == 0xE0010414u) {
        SetState(L"删除旧驱动安装文件失败，导致驱动升级失败！");
      } else if (u == 0xE0010411u) {
        SetState(L"下载驱动升级文件失败！");
      } else if (u == 0xE0010412u) {
        SetState(L"驱动升级文件COPY至dirvers目录失败，导致升级失败！");
      } else {
        SetState(L"未知错误，导致驱动升级失败！");
      }
      break;
    case 2: SetState(code != 0 ? L"驱动卸载成功！" : L"驱动卸载失败！"); break;
    default: break;
  }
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
    auto report = [&](WPARAM operation) {
      auto* text = new CString(id);
      if (!::PostMessageW(target, WM_KOVA_DRIVER_REPORT, operation, reinterpret_cast<LPARAM>(text))) delete text;
    };
    if (setup && mode >= 0 && mode <= 3) {
      if (mode == 0 || mode == 3) {
        result = Guarded(-1, [&] { return setup->InstallDriver(id); });
        if (result == 0) report(0);
      } else if (mode == 1) {
        result = Guarded(-1, [&] { return setup->UpgradeDriver(id); });
        report(2);
      } else {
        result = UninstallOutcome(setup, id);
        report(1);
      }
    }
  } catch (...) {
  }
  dlg->m_result = result;
  ::PostMessageW(target, WM_KOVA_DRIVER_RESULT, static_cast<WPARAM>(mode), static_cast<LPARAM>(result));
  if (dlg->m_hOwnWnd) ::PostMessageW(dlg->m_hOwnWnd, WM_CLOSE, 0, 0);
  return 0;
}
