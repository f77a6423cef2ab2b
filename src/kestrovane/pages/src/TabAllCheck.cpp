// The one-click check page: the check thread, the rows, the counts and the
// summary. The repair steps are in TabAllCheckRepairs.cpp.
#include "TabCheckPages.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "CaughtText.h"
#include "CUser.h"
#include "Commfunc.h"
#include "DriveKey.h"
#include "ICControlManager.h"
#include "KovaLogging.h"
#include "ICollectManager.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "ProgramFolder.h"

namespace {

// Debug traces: "main: [pid.tid \Program.exe]" and the text, formatted on the
// calling thread.
void Trace(const char* format, const char* arg) {
  char exe[MAX_PATH] = {0};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const char* name = std::strrchr(exe, '\\');
  char text[600];
  int n = std::snprintf(text, sizeof text, "main: [%d.%d %s]", static_cast<int>(GetCurrentProcessId()),
                        static_cast<int>(GetCurrentThreadId()), name ? name : exe);
  if (n > 0 && n < static_cast<int>(sizeof text)) std::snprintf(text + n, sizeof text - n, format, arg);
  OutputDebugStringA(text);
}

void TraceInt(const char* format, int value) {
  char arg[32];
  std::snprintf(arg, sizeof arg, "%d", value);
  std::string f(format);
  size_t p = f.find("%d");
  if (p != std::string::npos) f.replace(p, 2, "%s");
  Trace(f.c_str(), arg);
}

std::wstring Blanks(int n) { return std::wstring(static_cast<size_t>(n), L' '); }

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CTabAllCheck, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CTabAllCheck::OnClick)
DUI_END_MESSAGE_MAP()

CTabAllCheck::CTabAllCheck() : m_pParam(new ThreadParam{this, 0}) {}

CTabAllCheck::~CTabAllCheck() {
  StopWorkers();
  delete m_pParam;
}

void CTabAllCheck::StopWorkers() {
  m_closing = true;
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
}

void CTabAllCheck::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  m_pList = static_cast<DuiLib::CListUI*>(FindControl(L"ListControl"));
  m_pTitle = static_cast<DuiLib::CLabelUI*>(FindControl(L"checkTitle"));
  m_pMsg = static_cast<DuiLib::CLabelUI*>(FindControl(L"checkMsg"));
  m_pIcon = FindControl(L"checkIcon");
  m_pReCheck = static_cast<DuiLib::CButtonUI*>(FindControl(L"btnReCheck"));
  m_pIconGif = FindControl(L"checkIconGif");
  m_pReCheckLayout = FindControl(L"layoutRecheck");
}

HWND CTabAllCheck::MainHwnd() const { return m_pHost ? m_pHost->GetHWND() : nullptr; }

void CTabAllCheck::Post(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (HWND h = MainHwnd()) ::PostMessageW(h, msg, wparam, lparam);
}

std::wstring CTabAllCheck::ProgramFolder() const { return ::ProgramFolder(); }

bool CTabAllCheck::IsChecking() const { return m_hThread && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT; }

void CTabAllCheck::OnClick(DuiLib::TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"btnReCheck") StartCheck(0);
}

void CTabAllCheck::ShowCheckIcons(bool checking) {
  if (m_pIcon) m_pIcon->SetVisible(!checking);
  if (m_pIconGif) {
    m_pIconGif->SetInternVisible(checking);
    m_pIconGif->SetVisible(checking);
  }
  if (m_pReCheck) {
    m_pReCheck->SetEnabled(!checking);
    m_pReCheck->SetVisible(!checking);
  }
  if (m_pReCheckLayout) m_pReCheckLayout->SetVisible(!checking);
}

void CTabAllCheck::StartCheck(int mode) {
  if (IsChecking() || !m_pHost || m_closing) return;
  if (m_hThread) {
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  m_abnormal = m_repaired = 0;
  m_pHost->SetLastCheck(PageCheck::kFull, static_cast<int64_t>(ATL::CTime::GetCurrentTime().GetTime()), false);
  m_pHost->ShowLastCheckTime();
  ShowCheckIcons(true);
  if (m_pTitle) m_pTitle->SetText(L"柯斯翎正在检测，请不要拔出您的证书........");
  if (m_pMsg) m_pMsg->SetText(L"柯斯翎检测是检测证书环境以及驱动信息，以确保证书能正常使用！");
  m_checkMode = mode;
  ++m_checkCount;
  m_pParam->mode = mode;
  m_workerFailed = false;
  m_hThread = CreateThread(nullptr, 0, &CTabAllCheck::CheckThreadProc, m_pParam, 0, nullptr);
}

DWORD WINAPI CTabAllCheck::CheckThreadProc(LPVOID param) {
  auto* p = static_cast<ThreadParam*>(param);
  try {
    return p->page->CheckThread(p->mode);
  } catch (...) {
    // The check ends all the same: an error row, the summary and the
    // re-check button, rather than a page that stays busy.
    LOG(ERROR) << "one-click check worker ended: " << kova::CaughtText();
    p->page->m_workerFailed = true;
    p->page->Post(WM_KOVA_CHECK_DONE);
    return 1;
  }
}

DWORD CTabAllCheck::CheckThread(int mode) {
  Trace("Enter %s\n", "CTabAllCheck::CheckThread");
  char self[32];
  std::snprintf(self, sizeof self, "%p", static_cast<void*>(this));
  Trace("Check Control: pwnd %s\n", self);
  Post(WM_KOVA_CHECK_BEGIN);
  m_browserChanged = false;
  if (mode == 0) {
    Post(WM_KOVA_CHECK_NETWORK);
    Post(WM_KOVA_CHECK_INTERNET);
    const int reachable = m_pHost && !m_closing ? m_pHost->IsInternetReachable() : 0;
    Post(WM_KOVA_CHECK_INTERNET_RESULT, 0, reachable ? 1 : 0);
  }
  Post(WM_KOVA_CHECK_ROOTS);
  Post(WM_KOVA_IMPORT_ROOTS);
  if (m_pCollectManager && !m_closing) {
    Post(WM_KOVA_CHECK_BROWSER);
    m_pCollectManager->GetIEOptions(&CTabAllCheck::IECheckCallback, this);
  }
  Post(WM_KOVA_CHECK_NETONEX);
  Post(WM_KOVA_CHECK_AUTOLOAD);
  Post(WM_KOVA_CHECK_SOLVARA);
  Post(WM_KOVA_CHECK_CERT_CHANGE);
  if (m_pControlManager && !m_closing) {
    Post(WM_KOVA_CHECK_CONTROLS);
    int r = m_pControlManager->Check(std::string(), &CTabAllCheck::ControlCheckCallback, this);
    TraceInt("Check: check return %d\n", r);
  }
  Post(WM_KOVA_CHECK_DONE);
  return 1;
}

// --- rows -------------------------------------------------------------------

void CTabAllCheck::AddSection(const std::wstring& title) {
  if (!m_pList) return;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetAttribute(L"align", L"left");
  auto* label = new DuiLib::CLabelUI;
  label->SetName(L"name");
  label->SetText((Blanks(7) + title).c_str());
  label->SetAttribute(L"align", L"left");
  label->SetAttribute(L"endellipsis", L"true");
  label->SetAttribute(L"font", L"1");
  row->Add(label);
  AddListRow(m_pList, m_pList->GetCount(), 40, row);
}

DuiLib::CButtonUI* CTabAllCheck::AddItemRow(const std::wstring& text, const std::wstring& button_name,
                                            const std::wstring& result, bool attention, DuiLib::CLabelUI** label_out) {
  if (!m_pList) return nullptr;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetAttribute(L"align", L"center");
  auto* label = new DuiLib::CLabelUI;
  label->SetText((Blanks(11) + text).c_str());
  label->SetAttribute(L"align", L"left");
  label->SetAttribute(L"endellipsis", L"true");
  row->Add(label);
  auto* gap = new DuiLib::CControlUI;
  gap->SetAttribute(L"width", L"0");
  gap->SetVisible(false);
  row->Add(gap);
  auto* layout = new DuiLib::CHorizontalLayoutUI;
  row->Add(layout);
  DuiLib::CButtonUI* button = AddButton(layout, button_name, result);
  if (AddListRow(m_pList, m_pList->GetCount(), 30, row) < 0) return nullptr;
  button->SetAttribute(L"align", L"center");
  button->SetEnabled(attention);
  if (label_out) *label_out = label;
  return button;
}

std::wstring CTabAllCheck::FailedRowNames() const {
  std::wstring names;
  if (!m_pList) return names;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    auto* row = dynamic_cast<DuiLib::CContainerUI*>(m_pList->GetItemAt(i));
    if (!row || row->GetCount() < 3) continue;
    auto* layout = dynamic_cast<DuiLib::CContainerUI*>(row->GetItemAt(2));
    DuiLib::CControlUI* button = layout && layout->GetCount() > 0 ? layout->GetItemAt(0) : nullptr;
    // A row that asks for attention and was not repaired is one left to the person.
    if (!button || !button->IsEnabled()) continue;
    const std::wstring result = button->GetText().GetData();
    bool repaired = false;
    for (const wchar_t* done : {L"已修复", L"修复成功", L"升级成功"}) repaired = repaired || result.rfind(done, 0) == 0;
    if (repaired) continue;
    std::wstring name = row->GetItemAt(0)->GetText().GetData();
    name.erase(0, name.find_first_not_of(L' '));
    if (name.empty()) continue;
    names += (names.empty() ? L"" : L"、") + name + L"（" + result + L"）";
  }
  return names;
}

void CTabAllCheck::ClearList() {
  if (m_pList) m_pList->RemoveAll();
  m_pInternetBtn = m_pServerBtn = nullptr;
  m_pInternetLabel = m_pServerLabel = nullptr;
}

void CTabAllCheck::AddControlSection() { AddSection(L"控件检测"); }
void CTabAllCheck::AddDriverSection() { AddSection(L"驱动检测"); }
void CTabAllCheck::AddBrowserSection() { AddSection(L"浏览器检测"); }
void CTabAllCheck::AddNetworkSection() { AddSection(L"网络检测"); }
void CTabAllCheck::AddRootCertSection() { AddSection(L"根证书检测"); }

int CTabAllCheck::AddInternetItem() {
  m_pInternetBtn = AddItemRow(L"正在检测是否能连上互联网，请稍等...", L"btnSet", L"  ", false, &m_pInternetLabel);
  if (!m_pInternetBtn) m_pInternetLabel = nullptr;
  return m_pInternetBtn ? 0 : -1;
}

int CTabAllCheck::SetInternetResult(LPARAM reachable) {
  if (m_pInternetLabel) m_pInternetLabel->SetText((Blanks(11) + L"检测是否能访问互联网").c_str());
  if (m_pInternetBtn) {
    if (reachable) {
      m_pInternetBtn->SetText(L"正常");
      m_pInternetBtn->SetEnabled(false);
      m_internetReachable = 1;
    } else {
      ++m_abnormal;
      m_pInternetBtn->SetText(L"连接异常");
      m_pInternetBtn->SetEnabled(true);
      m_internetReachable = 0;
    }
  }
  return 0;
}

void CTabAllCheck::AddServerItem() {
  m_pServerBtn = AddItemRow(L"正在检测是否能连上柯斯翎服务器，请稍等...", L"btnSet", L"  ", false, &m_pServerLabel);
  if (!m_pServerBtn) m_pServerLabel = nullptr;
}

void CTabAllCheck::SetServerResult(LPARAM reachable) {
  if (m_pServerLabel) m_pServerLabel->SetText((Blanks(11) + L"检测是否能访问柯斯翎服务器").c_str());
  if (!m_pServerBtn) return;
  if (reachable) {
    m_pServerBtn->SetText(L"正常");
    m_pServerBtn->SetEnabled(false);
    return;
  }
  ++m_abnormal;
  m_pServerBtn->SetText(m_internetReachable == 1 ? L"连接异常. 提示：暂不支持代理的网络环境" : L"连接异常");
  m_pServerBtn->SetEnabled(true);
}

void CTabAllCheck::AddDriverItem(UINT, WPARAM, LPARAM lparam) {
  const auto* rec = reinterpret_cast<const TAG_KEY_DRV_INFO*>(lparam);
  if (!rec || !m_pList) return;
  std::wstring name = rec->DriverName.GetString();
  for (size_t p; (p = name.find(L"KEY")) != std::wstring::npos;) name.erase(p, 3);
  while (!name.empty() && iswspace(name.back())) name.pop_back();
  AddItemRow(name + L"驱动", L"btnUnInstall", L"正常", false);
}

int CTabAllCheck::AddRootCertItem(tagCertInfo cert) {
  const std::wstring text = std::wstring(cert.strCN.GetString()) + L":" +
                            cert.tmNotBefore.Format(L"%Y/%m/%d").GetString() + L"-" +
                            cert.tmNotAfter.Format(L"%Y/%m/%d").GetString();
  return AddItemRow(text, L"btnSet", L"正常", false) ? 0 : -1;
}

int CTabAllCheck::AddControlItem(tagOCXControlInfo* rec) {
  if (!rec) return -1;
  CUser u;
  DuiLib::CButtonUI* button = AddItemRow(u.StrToWStr(rec->name), L"btnUpdate", L"正常", false);
  if (button) {
    const wchar_t* text = rec->stateText == "RepairSuccess"   ? L"修复成功"
                          : rec->stateText == "updateSuccess" ? L"升级成功"
                                                              : nullptr;
    if (text) {
      ++m_abnormal;
      ++m_repaired;
      button->SetText(text);
      button->SetEnabled(true);
    }
  }
  delete rec;
  return 0;
}

// --- Internet Explorer options ---------------------------------------------

namespace {
// The outcome of the write in progress on this thread: the collector calls
// the write callback synchronously inside SetIEOptionRecord.
thread_local const void* t_written = nullptr;
}  // namespace

void __stdcall CTabAllCheck::SetIEOptionCallback(int code, void* data, void*) {
  if (code == 1) t_written = data;
}

bool CTabAllCheck::SetIEOption(tagIeOpt* opt) {
  if (!m_pCollectManager || !opt) return false;
  t_written = nullptr;
  const int r = m_pCollectManager->SetIEOptionRecord(opt, &CTabAllCheck::SetIEOptionCallback, this);
  const bool done = r == 0 && t_written == opt;
  t_written = nullptr;
  if (done) opt->state = 0;
  return done;
}

void __stdcall CTabAllCheck::IECheckCallback(int code, void* data, void* user) {
  if (user) static_cast<CTabAllCheck*>(user)->OnIECheckCallBack(code, static_cast<std::vector<tagIeOpt>*>(data));
}

void CTabAllCheck::OnIECheckCallBack(int code, std::vector<tagIeOpt>* list) {
  Trace("Enter %s\n", "CTabAllCheck::OnIECheckCallBack");
  if (code != 0 || !list) return;
  if (list->empty()) {
    delete list;
    return;
  }
  m_trustedSiteRepaired = false;
  std::vector<std::string> domains;
  for (const tagIeOpt& o : *list) {
    if (o.kind == "Domain") domains.push_back(o.valueName);
    auto* copy = new tagIeOpt(o);
    if (o.kind == "Range" || o.kind == "Domain") {
      if (o.state != 0) {
        if (o.kind == "Domain") m_trustedSiteRepaired = true;
        SetIEOption(copy);
      }
      delete copy;
      continue;
    }
    if (m_closing || !MainHwnd() ||
        !::PostMessageW(MainHwnd(), WM_KOVA_CHECK_IE_OPTION, 1, reinterpret_cast<LPARAM>(copy)))
      delete copy;
  }
  {
    kova::MutexLock lock(m_domainsMutex);
    m_trustedDomains = std::move(domains);
  }
  Post(WM_KOVA_CHECK_TRUSTED_SITE);
  delete list;
}

std::vector<std::string> CTabAllCheck::TrustedDomains() const {
  kova::MutexLock lock(m_domainsMutex);
  return m_trustedDomains;
}

int CTabAllCheck::OnAddIECheckListItem(tagIeOpt* opt) {
  if (!opt) return -1;
  int result = 0;
  if (opt->kind == "Range") {
    if (opt->state != 0) SetIEOption(opt);
  } else if (opt->kind == "Domain") {
    if (opt->state != 0) {
      m_trustedSiteRepaired = true;
      SetIEOption(opt);
    }
  } else {
    CUser u;
    const std::wstring text = u.StrToWStr(u.Utf8ToAnsi(opt->description));
    const bool in_place = opt->state == 0;
    DuiLib::CButtonUI* button = AddItemRow(text, L"btnSet", in_place ? L"已启用" : L"待启用", !in_place);
    if (!button) {
      result = -1;
    } else if (!in_place) {
      ++m_abnormal;
      if (SetIEOption(opt)) {
        ++m_repaired;
        button->SetText(L"已修复");
        m_browserChanged = true;
      } else {
        button->SetText(L"修复失败");
      }
    }
  }
  Trace("Leave %s\n", "CTabAllCheck::OnAddIECheckListItem");
  delete opt;
  return result;
}

void CTabAllCheck::AddTrustedSiteItem() {
  const bool repaired = m_trustedSiteRepaired;
  if (!AddItemRow(L"信任站点检测", L"btnSet", repaired ? L"已修复" : L"正常", repaired)) return;
  if (repaired) {
    ++m_abnormal;
    ++m_repaired;
    m_browserChanged = true;
  }
}

// --- browser controls -------------------------------------------------------

void __stdcall CTabAllCheck::ControlCheckCallback(int code, void* data, void* user) {
  if (user) static_cast<CTabAllCheck*>(user)->OnControlCheckCallBack(code, static_cast<tagOCXControlInfo*>(data));
}

void CTabAllCheck::OnControlCheckCallBack(int code, tagOCXControlInfo* rec) {
  if (code != 0) return;
  if (m_closing || !MainHwnd() || !::PostMessageW(MainHwnd(), WM_KOVA_CHECK_CONTROL, 0, reinterpret_cast<LPARAM>(rec)))
    delete rec;
}

// --- the end ---------------------------------------------------------------

void CTabAllCheck::OnCheckFinished() {
  if (m_workerFailed.exchange(false) && AddItemRow(L"检测过程", L"btnSet", L"失败，检测出现异常请重试", true))
    ++m_abnormal;
  ShowCheckIcons(false);
  if (m_pTitle) m_pTitle->SetText(L"检测完成");
  wchar_t text[200];
  swprintf_s(text, 200, L"检测到 %d 个异常项", m_abnormal);
  std::wstring summary = text;
  if (m_repaired > 0 && m_repaired == m_abnormal) {
    summary += L",并已经全部自动修复.";
  } else if (m_repaired > 0) {
    swprintf_s(text, 200, L"，其中 %d 个修复失败，需要手动修复", m_abnormal - m_repaired);
    summary += text;
    // A count alone leaves the person to search the list: the rows are named.
    const std::wstring failed = FailedRowNames();
    if (!failed.empty()) summary += L"：" + failed;
  }
  if (m_pMsg) m_pMsg->SetText(summary.c_str());
  // The mark is green only when nothing is left for the user to repair.
  if (m_pIcon)
    m_pIcon->SetBkImage(m_repaired == m_abnormal ? L"file='check_ok.png' dest='6,11,54,59'"
                                                 : L"file='check_warn.png' dest='6,11,54,59'");
  CUser u;
  LOG(INFO) << "one-click check finished: " << u.WStrToStr(summary);
  if (!m_browserChanged) return;
  for (const wchar_t* browser :
       {L"iexplore.exe", L"QQBrowser.exe", L"360SE.exe", L"SogouExplorer.exe", L"baidubrowser.exe"}) {
    if (g_Commfunc.GetProcessIdByName(browser) == 0) continue;
    if (m_pHost) m_pHost->ShowMessageBox(L"请关闭所有浏览器，然后重新打开网页使设置生效！", false);
    break;
  }
}
