#include "TabCertPage.h"

#include <algorithm>
#include <cstdio>

#include "CaughtText.h"
#include "CUser.h"
#include "CertDialogs.h"
#include "DialogStyle.h"
#include "ICSealKeeper.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "ProgramFolder.h"

namespace {
using kova::kDialogExStyle;
using kova::kDialogStyle;
constexpr wchar_t kStart[] = L"开始";
constexpr wchar_t kChecking[] = L"检测中";
constexpr wchar_t kRed[] = L"0xFFFF0000";

DuiLib::CLabelUI* AddColumnLabel(DuiLib::CListContainerElementUI* row, const CString& text, bool red) {
  auto* label = new DuiLib::CLabelUI;
  row->Add(label);
  label->SetText(text.GetString());
  label->SetAttribute(L"align", L"center");
  label->SetAttribute(L"endellipsis", L"true");
  if (red) label->SetAttribute(L"textcolor", kRed);
  return label;
}

void AddSeparator(DuiLib::CListContainerElementUI* row) {
  auto* gap = new DuiLib::CControlUI;
  gap->SetFixedWidth(0);
  gap->SetVisible(false);
  row->Add(gap);
}

const wchar_t* CheckStateText(int state) {
  switch (state) {
    case 1: return L"正常";
    case 2: return L"异常";
    default: return L"待检测";
  }
}

void TraceEnter(const char* function) {
  char exe[MAX_PATH + 1] = {0};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const char* base = strrchr(exe, '\\');
  char trace[512];
  int n = snprintf(trace, sizeof trace, "main: [%lu.%lu %s] ", static_cast<unsigned long>(GetCurrentProcessId()),
                   static_cast<unsigned long>(GetCurrentThreadId()), base ? base : exe);
  if (n < 0 || n >= static_cast<int>(sizeof trace)) n = static_cast<int>(sizeof trace) - 1;
  snprintf(trace + n, sizeof trace - static_cast<size_t>(n), "Enter %s\n", function);
  OutputDebugStringA(trace);
}
}  // namespace

DUI_BEGIN_MESSAGE_MAP(CTabCertPage, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CTabCertPage::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CTabCertPage::OnSelectChanged)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CTabCertPage::OnItemClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CTabCertPage::OnTimer)
DUI_END_MESSAGE_MAP()

CTabCertPage::CTabCertPage() {
  m_semaphore.Create();
  m_hWorker = CreateThread(nullptr, 0, &CTabCertPage::RowWorker, this, CREATE_SUSPENDED, nullptr);
}

CTabCertPage::~CTabCertPage() {
  StopWorkers();
  m_semaphore.Close();
}

// Before SealKeeper goes: its callback only reads the list once the exit flag is set.
void CTabCertPage::StopWorkers() {
  InterlockedExchange(&m_bExit, 1);
  if (m_hWorker) {
    if (!m_workerResumed) ResumeThread(m_hWorker);
    m_semaphore.Release();
    if (WaitForSingleObject(m_hWorker, 60000) == WAIT_OBJECT_0) CloseHandle(m_hWorker);
    m_hWorker = nullptr;
  }
}

void CTabCertPage::SetSealKeeper(ICSealKeeper* keeper) {
  m_pSealKeeper = keeper;
  if (keeper) keeper->SetNotifyCallback(&CTabCertPage::NotifyThunk, this);
}

void __stdcall CTabCertPage::NotifyThunk(int, int, void* context) {
  try {
    static_cast<CTabCertPage*>(context)->OnCertsChanged();
  } catch (...) {
    LOG(ERROR) << "certificate list change not taken: " << kova::CaughtText();
  }
}

void CTabCertPage::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  m_pCertTab = static_cast<DuiLib::CTabLayoutUI*>(FindControl(L"certtab"));
  m_pLastCheckTime = static_cast<DuiLib::CLabelUI*>(FindControl(L"cert_lastchecktime"));
  m_pCheckLogo = FindControl(L"certchecklogo");
  m_pCheckBtn = static_cast<DuiLib::CButtonUI*>(FindControl(L"certcheckbtn"));
  m_pCertListUI = static_cast<DuiLib::CListUI*>(FindControl(L"cert_list_tab"));
  m_pDisplayPicture = FindControl(L"displayPicture");
  m_pLastRootCheckTime = static_cast<DuiLib::CLabelUI*>(FindControl(L"cert_lastrootchecktime"));
  m_pRootCheckLogo = FindControl(L"certrootchecklogo");
  m_pRootCheckBtn = static_cast<DuiLib::CButtonUI*>(FindControl(L"certrootcheckbtn"));
  m_pRootListUI = static_cast<DuiLib::CListUI*>(FindControl(L"cert_rootlist_tab"));
  if (m_hWorker && !m_workerResumed) {
    m_workerResumed = true;
    ResumeThread(m_hWorker);
  }
  ATL::CTime saved(0);
  if (m_pHost) saved = ATL::CTime(m_pHost->LastCheck(PageCheck::kCert));
  m_lastCheck = saved;
  if (m_pLastCheckTime) {
    if (saved.GetTime() != 0) m_pLastCheckTime->SetText(saved.Format(L"%Y-%m-%d %H:%M:%S").GetString());
    else m_pLastCheckTime->SetText(L"无");
  }
}

std::vector<tagCertInfo> CTabCertPage::CopyCertList() {
  m_listMutex.lock();
  std::vector<tagCertInfo> copy = m_certList;
  m_listMutex.unlock();
  return copy;
}

void CTabCertPage::SortByCN(std::vector<tagCertInfo>& list) {
  std::stable_sort(list.begin(), list.end(), [](const tagCertInfo& a, const tagCertInfo& b) {
    return wcscmp(a.strCN.GetString(), b.strCN.GetString()) < 0;
  });
}

bool CTabCertPage::IsCertListChanged(const std::vector<tagCertInfo>& old_list, std::vector<tagCertInfo>& new_list) {
  SortByCN(new_list);
  if (old_list.size() != new_list.size()) return true;
  for (size_t i = 0; i < old_list.size(); ++i) {
    const tagCertInfo& o = old_list[i];
    const tagCertInfo& n = new_list[i];
    if (o.strSerialNum != n.strSerialNum || o.strCN != n.strCN) return true;
    // A list read while the key queries were suspended lacks the key: replace it once they resume.
    if (o.strPidVid.IsEmpty() && (n.strPidVid != o.strPidVid || n.nKeyType != o.nKeyType)) return true;
  }
  return false;
}

void CTabCertPage::ReadList(bool from_check) {
  std::vector<tagCertInfo> fresh;
  if (m_pSealKeeper) m_pSealKeeper->GetCertList(&fresh);
  SortByCN(fresh);
  bool changed = false;
  m_listMutex.lock();
  if (IsCertListChanged(m_certList, fresh)) {
    m_certList = std::move(fresh);
    if (from_check) InterlockedExchange(&m_bChanged, 1);
    changed = true;
  }
  m_listMutex.unlock();
  if (changed) m_semaphore.Release();
  else if (from_check) SetStartBtn();
}

void CTabCertPage::OnCertsChanged() {
  // SealKeeper's thread: the flag is set by the teardown on another one.
  if (InterlockedCompareExchange(&m_bExit, 0, 0)) return;
  ReadList(false);
}

void CTabCertPage::OnCheck() {
  if (m_pHost) ::PostMessageW(m_pHost->GetHWND(), WM_KOVA_SCAN_KEYS, 0, 0);
  TraceEnter("CTabCertPage::OnCheck()");
  m_lastCheck = ATL::CTime::GetCurrentTime();
  SetStartBtn();
  ReadList(true);
}

void CTabCertPage::PostRows() {
  if (!m_pHost) return;
  HWND target = m_pHost->GetHWND();
  ::PostMessageW(target, WM_KOVA_CERT_BEGIN, 0, 0);
  m_listMutex.lock();
  for (const tagCertInfo& c : m_certList) {
    auto* row = new CertItemRow;
    row->cert.strAreaInfo = c.strAreaInfo;
    row->cert.strCN = c.strCN;
    row->cert.tmNotBefore = c.tmNotBefore;
    row->cert.tmNotAfter = c.tmNotAfter;
    row->cert.nCertType = c.nCertType;
    row->cert.nExpireState = c.nExpireState;
    row->cert.nCheckState = c.nCheckState;
    if (!::PostMessageW(target, WM_KOVA_CERT_ITEM, 1, reinterpret_cast<LPARAM>(row))) delete row;
  }
  m_listMutex.unlock();
}

DWORD WINAPI CTabCertPage::RowWorker(LPVOID param) {
  auto* page = static_cast<CTabCertPage*>(param);
  try {
    for (;;) {
      page->m_semaphore.Wait();
      if (InterlockedCompareExchange(&page->m_bExit, 0, 0)) break;
      page->PostRows();
      if (InterlockedExchange(&page->m_bChanged, 0) && page->m_pHost)
        ::PostMessageW(page->m_pHost->GetHWND(), WM_KOVA_CERT_DONE, 1, 0);
      Sleep(10);
    }
  } catch (...) {
    LOG(ERROR) << "certificate list worker ended: " << kova::CaughtText();
  }
  return 0;
}

void CTabCertPage::RefreshRows() { PostRows(); }

void CTabCertPage::OnCheckBegin() {
  if (!m_pCertListUI) return;
  if (m_pDetailDlg) {
    m_pDetailDlg->Close(2);
  }
  if (m_pCertCheckDlg) {
    m_pCertCheckDlg->ForceClose();
    m_pCertCheckDlg = nullptr;
  }
  m_pCertListUI->RemoveAll();
}

void CTabCertPage::OnCertItemMessage(WPARAM, CertItemRow* row) {
  if (!row) return;
  const tagCertInfo& c = row->cert;
  if (m_pCertListUI) {
    auto* element = new DuiLib::CListContainerElementUI;
    element->SetAttribute(L"align", L"center");
    const bool warning = c.nExpireState != 0;
    AddColumnLabel(element, c.strCN, warning);
    AddSeparator(element);
    AddColumnLabel(element, c.tmNotBefore.Format(L"%Y/%m/%d"), warning);
    AddSeparator(element);
    AddColumnLabel(element, c.tmNotAfter.Format(L"%Y/%m/%d"), warning);
    AddSeparator(element);
    AddColumnLabel(element, CString(kova::CertTypeText(c.nCertType, false).c_str()), warning);
    AddSeparator(element);
    auto* actions = new DuiLib::CHorizontalLayoutUI;
    AddButton(actions, L"btnCert", L"详情");
    if (warning) AddButton(actions, L"btnDelay", L"延期");
    element->Add(actions);
    AddSeparator(element);
    auto* result = new DuiLib::CHorizontalLayoutUI;
    DuiLib::CButtonUI* state = AddButton(result, L"btn_CheckResult", CheckStateText(c.nCheckState));
    if (c.nCheckState == 2) state->SetAttribute(L"textcolor", kRed);
    element->Add(result);
    AddListRow(m_pCertListUI, 0, 30, element);
    // One line per row as the page shows it (names and dates of public certificates only).
    CUser user;
    LOG(INFO) << "certificate page row: " << user.WStrToStr(c.strCN.GetString()) << " | "
              << user.WStrToStr(c.tmNotBefore.Format(L"%Y/%m/%d").GetString()) << " - "
              << user.WStrToStr(c.tmNotAfter.Format(L"%Y/%m/%d").GetString()) << " | "
              << user.WStrToStr(kova::CertTypeText(c.nCertType, false)) << " | "
              << user.WStrToStr(CheckStateText(c.nCheckState)) << (warning ? user.WStrToStr(L" | 延期") : std::string());
  }
  WriteAreaInfo(c.strAreaInfo);
  delete row;
}

void CTabCertPage::WriteAreaInfo(const CString& area) {
  try {
    const std::wstring file = ProgramFolder() + L"conf\\ExCfg.ini";
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    CString province, city;
    int at = area.Find(L"省");
    if (at >= 0) {
      province = area.Left(at + 1);
      city = area.Mid(at + 1);
    } else {
      // Without "省" (a municipality or a region) the whole text is the province.
      province = area;
      city = area;
    }
    if (province.IsEmpty() || city.IsEmpty()) {
      province = L"澜州省";
      city = L"栖城市";
    }
    WritePrivateProfileStringW(L"AreaInfo", L"Sheng", province.GetString(), file.c_str());
    WritePrivateProfileStringW(L"AreaInfo", L"Shi", city.GetString(), file.c_str());
  } catch (...) {
    LOG(ERROR) << "the certificate's area could not be written: " << kova::CaughtText();
  }
}

void CTabCertPage::OnRootCheck() {
  m_lastRootCheck = ATL::CTime::GetCurrentTime();
  SetStartBtn();
  m_rootList.clear();
  if (m_pSealKeeper) m_pSealKeeper->CheckRootCert(m_rootList);
  SetRootListData(m_rootList);
  SetStartBtn();
}

void CTabCertPage::SetRootListData(const std::vector<tagCertInfo>& roots) {
  if (!m_pRootListUI) return;
  m_pRootListUI->RemoveAll();
  if (roots.empty()) {
    LOG(ERROR) << "No RootCert Data!";
    // An empty list reads as a check that did not run: the row says it found none.
    auto* element = new DuiLib::CListContainerElementUI;
    element->SetAttribute(L"align", L"center");
    AddColumnLabel(element, L"未检测到本机的CA根证书", false);
    AddListRow(m_pRootListUI, 0, 30, element);
    return;
  }
  for (const tagCertInfo& c : roots) {
    auto* element = new DuiLib::CListContainerElementUI;
    element->SetAttribute(L"align", L"center");
    AddColumnLabel(element, c.strCN, false);
    AddSeparator(element);
    AddColumnLabel(element, c.tmNotBefore.Format(L"%Y/%m/%d"), false);
    AddSeparator(element);
    AddColumnLabel(element, c.tmNotAfter.Format(L"%Y/%m/%d"), false);
    AddSeparator(element);
    AddColumnLabel(element, L"根证书", false);
    AddSeparator(element);
    auto* actions = new DuiLib::CHorizontalLayoutUI;
    AddButton(actions, L"btnRootCert", L"详情");
    element->Add(actions);
    AddListRow(m_pRootListUI, 0, 30, element);
  }
}

void CTabCertPage::SetStartBtn(int) {
  DuiLib::CButtonUI* button = m_selectedTab == 0 ? m_pCheckBtn : m_pRootCheckBtn;
  DuiLib::CControlUI* logo = m_selectedTab == 0 ? m_pCheckLogo : m_pRootCheckLogo;
  if (!button) return;
  if (button->GetText() == kStart) {
    if (logo) {
      logo->SetVisible(false);
      logo->SetInternVisible(true);
      logo->SetVisible(true);
      if (auto* gif = static_cast<DuiLib::CGifAnimUI*>(logo->GetInterface(L"GifAnim"))) gif->PlayGif();
    }
    button->SetText(kChecking);
    button->SetEnabled(false);
  } else {
    if (logo) {
      logo->SetVisible(false);
      if (auto* gif = static_cast<DuiLib::CGifAnimUI*>(logo->GetInterface(L"GifAnim"))) gif->PauseGif();
    }
    if (m_pDisplayPicture) m_pDisplayPicture->SetVisible(true);
    button->SetEnabled(true);
    button->SetText(kStart);
    SetLastCheckTime(m_selectedTab, ATL::CTime(0));
  }
}

void CTabCertPage::SetLastCheckTime(int tab, ATL::CTime time) {
  if (time.GetTime() == 0) time = ATL::CTime::GetCurrentTime();
  DuiLib::CLabelUI* label = tab == 0 ? m_pLastCheckTime : m_pLastRootCheckTime;
  if (tab == 0) m_lastCheck = time;
  else m_lastRootCheck = time;
  if (label) label->SetText(time.Format(L"%Y-%m-%d %H:%M:%S").GetString());
  if (tab == 0) SaveCheckTime();
}

void CTabCertPage::SaveCheckTime() {
  if (!m_pHost) return;
  m_pHost->SetLastCheck(PageCheck::kCert, m_lastCheck.GetTime(), true);
}

void CTabCertPage::ShowCheckDialog() {
  HWND parent = m_pHost ? m_pHost->GetHWND() : nullptr;
  bool empty = CopyCertList().empty();
  if (empty) {
    kova::ShowNotice(parent, L"没有检测到证书，请重新插拔CA证书!");
    return;
  }
  if (m_pHost && m_pHost->ReinsertFlag()) {
    kova::ShowNotice(parent, L"请重新插拔CA证书，再做证书检测！");
    return;
  }
  auto* dlg = new CCertCheckDlg(L"certCheckDlg.xml");
  dlg->SetCertPage(this);
  dlg->SetOwnerWindow(parent);
  m_pCertCheckDlg = dlg;
  if (dlg->Create(parent, L"", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
  if (m_pCertCheckDlg == dlg) m_pCertCheckDlg = nullptr;
  // Its destruction waits for its worker.
  delete dlg;
}

void CTabCertPage::SelectClickedRecord(DuiLib::CControlUI* sender, bool root) {
  DuiLib::CControlUI* c = sender;
  DuiLib::CListContainerElementUI* row = nullptr;
  while (c) {
    row = static_cast<DuiLib::CListContainerElementUI*>(c->GetInterface(L"ListContainerElement"));
    if (row) break;
    c = c->GetParent();
  }
  DuiLib::CListUI* list = m_selectedTab == 0 ? m_pCertListUI : m_pRootListUI;
  if (!row || !list) return;
  int index = list->GetItemIndex(row);
  if (index < 0) return;
  m_listMutex.lock();
  const std::vector<tagCertInfo>& records = root ? m_rootList : m_certList;
  int record = static_cast<int>(records.size()) - 1 - index;
  if (record >= 0 && record < static_cast<int>(records.size())) m_selected = records[static_cast<size_t>(record)];
  m_listMutex.unlock();
}

void CTabCertPage::ShowDetail(const wchar_t* title) {
  HWND parent = m_pHost ? m_pHost->GetHWND() : nullptr;
  auto* dlg = new CCertDetailDlg(L"CertDetail.xml", m_selected);
  m_pDetailDlg = dlg;
  if (dlg->Create(parent, title, kDialogStyle, kDialogExStyle)) dlg->ShowModal();
  m_pDetailDlg = nullptr;
  delete dlg;
}

void CTabCertPage::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"certcheckbtn" || name == L"certrootcheckbtn") {
    const bool root = name == L"certrootcheckbtn";
    if (msg.pSender->GetText() == kStart) {
      if (root) {
        OnRootCheck();
      } else {
        OnCheck();
        ShowCheckDialog();
      }
    } else {
      DuiLib::CControlUI* logo = root ? m_pRootCheckLogo : m_pCheckLogo;
      if (logo) {
        logo->SetVisible(false);
        if (auto* gif = static_cast<DuiLib::CGifAnimUI*>(logo->GetInterface(L"GifAnim"))) gif->PauseGif();
      }
      if (m_pDisplayPicture) m_pDisplayPicture->SetVisible(true);
      msg.pSender->SetText(kStart);
    }
  } else if (name == L"btnCertCheck") {
    // The page's other start of the certificate check: what the certificate
    // tab's own button does when no check runs, on that tab.
    if (m_selectedTab != 0)
      if (auto* mine = static_cast<DuiLib::COptionUI*>(FindControl(L"cert_list"))) mine->Selected(true);
    if (m_selectedTab == 0 && m_pCheckBtn && m_pCheckBtn->GetText() == kStart) {
      OnCheck();
      ShowCheckDialog();
    }
  } else if (name == L"listmenubtn") {
    if (!m_pPaintManager) return;
    POINT pt = msg.ptMouse;
    if (m_pHost) ClientToScreen(m_pHost->GetHWND(), &pt);
    auto* menu = new DuiLib::CMenuWnd;
    menu->Init(nullptr, L"listmenu.xml", pt, m_pPaintManager, nullptr,
               DuiLib::eMenuAlignment_Left | DuiLib::eMenuAlignment_Top);
  } else if (name == L"btnCert") {
    SelectClickedRecord(msg.pSender, false);
    ShowDetail(L"证书详情");
  } else if (name == L"btnRootCert") {
    SelectClickedRecord(msg.pSender, true);
    ShowDetail(L"根证书详情");
  } else if (name == L"btn_CheckResult") {
    ShowCheckDialog();
  } else if (name == L"btnDelay") {
    if (m_pHost) m_pHost->StartCertCheckThread();
  } else if (name == L"noCheckCert") {
    if (!m_pHost) return;
    CString url(m_pHost->GetNoCheckCertUrl().c_str());
    // Only a web address goes to the browser, and as one argument.
    if (url.Left(7).CompareNoCase(L"http://") == 0 || url.Left(8).CompareNoCase(L"https://") == 0)
      ShellExecuteW(nullptr, L"open", L"iexplore.exe", url.GetString(), nullptr, SW_SHOWNORMAL);
  }
}

void CTabCertPage::OnSelectChanged(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"cert_list") {
    m_selectedTab = 0;
    if (m_pCertTab) m_pCertTab->SelectItem(0);
  } else if (name == L"cert_rootlist") {
    m_selectedTab = 1;
    if (m_pCertTab) m_pCertTab->SelectItem(1);
    if (m_firstRootVisit) {
      m_firstRootVisit = false;
      OnRootCheck();
    }
  }
}

void CTabCertPage::OnTimer(DuiLib::TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"certcheckbtn") OnCheck();
}
