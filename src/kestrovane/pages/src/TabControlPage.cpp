// The browser-control page: PlugGuard's controls and HostProbe's Internet
// Explorer options, each checked on a worker of its own that waits on its
// semaphore; the rows come back to the user-interface thread as messages.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "CUser.h"
#include "CaughtText.h"
#include "ICControlManager.h"
#include "ICollectManager.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "TabCheckPages.h"

namespace {
DuiLib::CListContainerElementUI* RowOf(DuiLib::CControlUI* c) {
  for (; c; c = c->GetParent())
    if (std::wstring(c->GetClass()) == L"ListContainerElementUI")
      return static_cast<DuiLib::CListContainerElementUI*>(c);
  return nullptr;
}

DuiLib::CLabelUI* AddLabel(DuiLib::CListContainerElementUI* row, const wchar_t* name, const std::wstring& text) {
  auto* label = new DuiLib::CLabelUI;
  if (name) label->SetName(name);
  label->SetText(text.c_str());
  label->SetAttribute(L"align", L"center");
  label->SetAttribute(L"endellipsis", L"true");
  row->Add(label);
  auto* gap = new DuiLib::CControlUI;
  gap->SetAttribute(L"width", L"0");
  row->Add(gap);
  return label;
}

// The translators' result text with its "%d" places filled by the two
// counts; any other conversion stays as written, so a text from the language
// file is never handed to printf as a format.
std::wstring FormatCounts(const std::wstring& format, int count, int abnormal) {
  std::wstring out;
  const int values[] = {count, abnormal};
  size_t used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'd' && used < 2) {
      out += std::to_wstring(values[used++]);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out.substr(0, 99);
}

std::wstring LabelText(DuiLib::CControlUI* row, const wchar_t* name) {
  auto* c = static_cast<DuiLib::CContainerUI*>(row->GetInterface(L"Container"));
  for (int i = 0; c && i < c->GetCount(); ++i)
    if (c->GetItemAt(i)->GetName() == name) return c->GetItemAt(i)->GetText().str();
  return L"";
}
}  // namespace

DUI_BEGIN_MESSAGE_MAP(CTabControlPage, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CTabControlPage::OnClick)
DUI_ON_MSGTYPE(L"headerclick", CTabControlPage::OnHeaderClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CTabControlPage::OnTabSelect)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CTabControlPage::OnItemClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CTabControlPage::OnTimer)
DUI_END_MESSAGE_MAP()

CTabControlPage::CTabControlPage() {
  m_controlSem.Create();
  m_optionSem.Create();
  m_lastControlCheck = m_lastOptionCheck = ATL::CTime::GetCurrentTime().GetTime();
  m_hControlWorker = CreateThread(nullptr, 0, &CTabControlPage::ControlWorker, this, CREATE_SUSPENDED, nullptr);
  m_hOptionWorker = CreateThread(nullptr, 0, &CTabControlPage::OptionWorker, this, CREATE_SUSPENDED, nullptr);
}

CTabControlPage::~CTabControlPage() { StopWorkers(); }

void CTabControlPage::StopWorkers() {
  m_closing = true;
  // Workers that never ran are let go without being waited for.
  for (auto* h : {&m_hControlWorker, &m_hOptionWorker}) {
    if (!*h) continue;
    if (m_started) {
      (h == &m_hControlWorker ? m_controlSem : m_optionSem).Release();
      WaitForSingleObject(*h, INFINITE);
    } else {
      ResumeThread(*h);
      (h == &m_hControlWorker ? m_controlSem : m_optionSem).Release();
      WaitForSingleObject(*h, INFINITE);
    }
    CloseHandle(*h);
    *h = nullptr;
  }
}

void CTabControlPage::SetControlManager(Kova::ICControlManager* manager) {
  m_pControlManager = manager;
  if (!m_started && m_hControlWorker && m_hOptionWorker) {
    m_started = true;
    ResumeThread(m_hControlWorker);
    ResumeThread(m_hOptionWorker);
  }
}

HWND CTabControlPage::MainHwnd() const { return m_pHost ? m_pHost->GetHWND() : nullptr; }

std::wstring CTabControlPage::UiText(const char* key) const {
  if (!m_pHost) return L"";
  const UiStrings& t = m_pHost->Texts();
  const std::string k = key;
  const std::string& v = k == "ctrl_prompt_check_init"       ? t.ctrl_prompt_check_init
                         : k == "ctrl_prompt_checking"       ? t.ctrl_prompt_checking
                         : k == "ctrl_prompt_check_result"   ? t.ctrl_prompt_check_result
                         : k == "ctrl_prompt_update_success" ? t.ctrl_prompt_update_success
                         : k == "ctrl_prompt_update_failed"  ? t.ctrl_prompt_update_failed
                                                             : t.ctrl_prompt_set_failed;
  CUser u;
  return u.StrToWStr(v);
}

void CTabControlPage::Notice(const std::wstring& text) {
  if (m_pHost) m_pHost->ShowMessageBox(text, false);
}

void CTabControlPage::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  for (const wchar_t* name : {L"check_result", L"check_resultIE"})
    if (auto* c = FindControl(name)) c->SetText(UiText("ctrl_prompt_check_init").c_str());
  if (m_pHost) {
    SetLastCheckTime(0, m_pHost->LastCheck(PageCheck::kControl));
    SetLastCheckTime(1, m_pHost->LastCheck(PageCheck::kIe));
  }
}

void CTabControlPage::SetLastCheckTime(int tab, int64_t stored) {
  const int64_t t = stored == 0 ? ATL::CTime::GetCurrentTime().GetTime() : stored;
  (tab == 0 ? m_lastControlCheck : m_lastOptionCheck) = t;
  std::wstring text;
  if (t > 0) {
    text = ATL::CTime(static_cast<time_t>(t)).Format(L"%Y-%m-%d %H:%M:%S").GetString();
    if (m_pHost) m_pHost->SetLastCheck(tab == 0 ? PageCheck::kControl : PageCheck::kIe, t, true);
  } else {
    text = UiText("ctrl_prompt_check_init");
  }
  if (auto* c = FindControl(tab == 0 ? L"control_lastchecktime" : L"ie_lastchecktime")) c->SetText(text.c_str());
}

void CTabControlPage::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName().str();
  if (name == L"controllistbtn" || name == L"controlcheckbtn") {
    if (msg.pSender->GetText() != L"开始") {
      OutputDebugStringA("No stop");
      return;
    }
    name == L"controllistbtn" ? OnCheck() : OnCheckIE();
    Sleep(50);
  } else if (name == L"btnSet") {
    OnSetIEOption(msg);
  } else if (name == L"btnUpdate") {
    OnUpdate(msg);
  }
}

void CTabControlPage::SetStartBtn(WPARAM tab) {
  const bool controls = tab == 0;
  auto* button = FindControl(controls ? L"controllistbtn" : L"controlcheckbtn");
  auto* logo = FindControl(controls ? L"controllistlogo" : L"controlchecklogo");
  auto* picture = FindControl(controls ? L"displayPicture" : L"displayPictureIE");
  if (!button) return;
  if (button->GetText() == L"开始") {
    if (picture) picture->SetVisible(false);
    if (logo) logo->SetVisible(true);
    button->SetText(L"检测中");
    button->SetEnabled(false);
    return;
  }
  if (logo) logo->SetVisible(false);
  if (picture) picture->SetVisible(true);
  button->SetEnabled(true);
  button->SetText(L"开始");
  const std::wstring text =
      FormatCounts(UiText("ctrl_prompt_check_result"), controls ? m_controlCount.load() : m_optionCount.load(),
                   controls ? m_abnormalControls.load() : m_abnormalOptions.load());
  if (auto* r = FindControl(controls ? L"check_result" : L"check_resultIE")) r->SetText(text.c_str());
  SetLastCheckTime(controls ? 0 : 1, 0);
}

void CTabControlPage::OnCheck() {
  SetStartBtn(0);
  if (m_pControlManager) m_controlCount = m_pControlManager->GetCheckedCount();
  m_abnormalControls = 0;
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_list_tab"));
  if (!list) return;
  list->RemoveAll();
  {
    kova::MutexLock lock(m_controlLock);
    m_controls.clear();
  }
  if (auto* r = FindControl(L"check_result")) r->SetText(UiText("ctrl_prompt_checking").c_str());
  m_controlSem.Release();
}

void CTabControlPage::OnCheckIE() {
  SetStartBtn(1);
  if (m_pCollectManager) m_optionCount = m_pCollectManager->GetIEOptionCount();
  m_abnormalOptions = 0;
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_check_tab"));
  if (!list) return;
  list->RemoveAll();
  {
    kova::MutexLock lock(m_optionLock);
    m_options.clear();
  }
  if (auto* r = FindControl(L"check_resultIE")) r->SetText(UiText("ctrl_prompt_checking").c_str());
  m_optionSem.Release();
}

DWORD WINAPI CTabControlPage::ControlWorker(LPVOID param) {
  auto* page = static_cast<CTabControlPage*>(param);
  try {
    for (;;) {
      page->m_controlSem.Wait();
      if (page->m_closing) return 0;
      if (page->m_pControlManager)
        page->m_pControlManager->Check(std::string(), &CTabControlPage::ControlCallback, page);
      if (HWND h = page->MainHwnd()) ::PostMessageW(h, WM_KOVA_CONTROL_DONE, 0, 0);
    }
  } catch (...) {
    LOG(ERROR) << "control check worker ended: " << kova::CaughtText();
    return 0;
  }
}

DWORD WINAPI CTabControlPage::OptionWorker(LPVOID param) {
  auto* page = static_cast<CTabControlPage*>(param);
  try {
    for (;;) {
      page->m_optionSem.Wait();
      if (page->m_closing) return 0;
      if (page->m_pCollectManager) page->m_pCollectManager->GetIEOptions(&CTabControlPage::CollectCallback, page);
      if (HWND h = page->MainHwnd()) ::PostMessageW(h, WM_KOVA_CONTROL_DONE, 1, 0);
    }
  } catch (...) {
    LOG(ERROR) << "IE option worker ended: " << kova::CaughtText();
    return 0;
  }
}

void __stdcall CTabControlPage::ControlCallback(int code, void* data, void* user) {
  if (user) static_cast<CTabControlPage*>(user)->OnControlCallback(code, static_cast<tagOCXControlInfo*>(data));
}

void __stdcall CTabControlPage::CollectCallback(int code, void* data, void* user) {
  if (user) static_cast<CTabControlPage*>(user)->OnIEColCallback(code, data);
}

void CTabControlPage::OnControlCallback(int code, tagOCXControlInfo* rec) {
  if (code == 0) {
    if (!rec) return;
    {
      kova::MutexLock lock(m_controlLock);
      m_controls.push_back(*rec);
    }
    if (rec->state != 1) ++m_abnormalControls;
    HWND h = MainHwnd();
    if (m_closing || !h || !::PostMessageW(h, WM_KOVA_CONTROL_ITEM, 0, reinterpret_cast<LPARAM>(rec))) delete rec;
    return;
  }
  // code 1: the outcome of an update, on the user-interface thread.
  if (!rec) {
    Notice(UiText("ctrl_prompt_update_failed"));
    return;
  }
  const std::wstring text = UiText(rec->state != 0 ? "ctrl_prompt_update_success" : "ctrl_prompt_update_failed");
  {
    kova::MutexLock lock(m_controlLock);
    for (auto& c : m_controls)
      if (c.name == rec->name) {
        c = *rec;
        break;
      }
  }
  delete rec;
  Notice(text);
}

void CTabControlPage::OnIEColCallback(int code, void* data) {
  if (code == 1) {
    auto* rec = static_cast<tagIeOpt*>(data);
    if (!rec) return;
    rec->state = 0;
    // The main window accepts WM_KOVA_CONTROL_SETTING without reading it: nothing rides on it.
    if (HWND h = MainHwnd()) ::PostMessageW(h, WM_KOVA_CONTROL_SETTING, static_cast<WPARAM>(m_rowBeingSet), 0);
    return;
  }
  auto* list = static_cast<std::vector<tagIeOpt>*>(data);
  if (code != 0 || !list) return;
  {
    kova::MutexLock lock(m_optionLock);
    m_options.clear();
  }
  for (const tagIeOpt& o : *list) {
    auto* copy = new tagIeOpt(o);
    if (o.state != 0) ++m_abnormalOptions;
    HWND h = MainHwnd();
    if (m_closing || !h || !::PostMessageW(h, WM_KOVA_CONTROL_ITEM, 1, reinterpret_cast<LPARAM>(copy))) delete copy;
    kova::MutexLock lock(m_optionLock);
    m_options.push_back(o);
  }
  delete list;
}

void CTabControlPage::OnItemMessage(UINT, WPARAM wparam, LPARAM lparam) {
  if (!lparam) return;
  if (wparam == 0)
    AddControlRow(reinterpret_cast<tagOCXControlInfo*>(lparam));
  else
    OnAddListItem(reinterpret_cast<tagIeOpt*>(lparam));
}

void CTabControlPage::AddControlRow(tagOCXControlInfo* rec) {
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_list_tab"));
  if (list) {
    CUser u;
    auto* row = new DuiLib::CListContainerElementUI;
    row->SetAttribute(L"align", L"center");
    AddLabel(row, L"name", u.StrToWStr(rec->name));
    AddLabel(row, L"version", u.StrToWStr(rec->edition));
    AddLabel(row, L"status", rec->state == 1 ? L"正常" : L"修复失败");
    auto* layout = new DuiLib::CHorizontalLayoutUI;
    row->Add(layout);
    DuiLib::CButtonUI* b = AddButton(layout, L"btnUpdate", L"更新");
    b->SetEnabled(rec->state != 1);
    AddListRow(list, 0, 30, row);
  }
  delete rec;
}

void CTabControlPage::OnAddListItem(tagIeOpt* opt) {
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_check_tab"));
  if (list) {
    CUser u;
    auto* row = new DuiLib::CListContainerElementUI;
    row->SetAttribute(L"align", L"center");
    AddLabel(row, nullptr, u.StrToWStr(u.Utf8ToAnsi(opt->description)));
    row->GetItemAt(row->GetCount() - 1)->SetVisible(false);
    auto* layout = new DuiLib::CHorizontalLayoutUI;
    row->Add(layout);
    DuiLib::CButtonUI* b = AddButton(layout, L"btnSet", L"启用");
    b->SetEnabled(opt->state != 0);
    AddListRow(list, 0, 30, row);
  }
  delete opt;
}

void CTabControlPage::OnUpdate(DuiLib::TNotifyUI& msg) {
  DuiLib::CListContainerElementUI* row = RowOf(msg.pSender);
  if (!row) return;
  const std::wstring name = LabelText(row, L"name");
  if (name.empty()) return;
  CUser u;
  const std::string ansi = u.WStrToStr(name);
  bool found = false;
  tagOCXControlInfo copy;
  {
    kova::MutexLock lock(m_controlLock);
    for (const auto& c : m_controls)
      if (c.name == ansi) {
        copy = c;
        found = true;
        break;
      }
  }
  if (!found || !m_pControlManager) {
    Notice(UiText("ctrl_prompt_update_failed"));
    return;
  }
  std::wstring wname = u.StrToWStr(copy.name);
  m_pControlManager->Update(wname.data(), &CTabControlPage::ControlCallback, this);
}

void CTabControlPage::OnSetIEOption(DuiLib::TNotifyUI& msg) {
  DuiLib::CListContainerElementUI* row = RowOf(msg.pSender);
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_check_tab"));
  if (!row || !list) return;
  const int index = list->GetItemIndex(row);
  if (index < 0) return;
  m_rowBeingSet = index;
  // Rows stand newest first: the row's record counts from the end.
  tagIeOpt copy;
  bool found = false;
  {
    kova::MutexLock lock(m_optionLock);
    const int n = static_cast<int>(m_options.size());
    if (index < n) {
      copy = m_options[static_cast<size_t>(n - 1 - index)];
      found = true;
    }
  }
  if (!found || !m_pCollectManager) {
    Notice(UiText("ctrl_prompt_set_failed"));
    return;
  }
  if (m_pCollectManager->SetIEOptionRecord(&copy, &CTabControlPage::CollectCallback, this) == 0) {
    copy.state = 0;
    msg.pSender->SetEnabled(false);
  } else {
    Notice(UiText("ctrl_prompt_set_failed"));
  }
}

void CTabControlPage::OnTabSelect(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName().str();
  auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(FindControl(L"controltab"));
  if (name == L"control_list")
    m_currentTab = 0;
  else if (name == L"control_check")
    m_currentTab = 1;
  else
    return;
  if (tabs) tabs->SelectItem(m_currentTab);
}

void CTabControlPage::OnHeaderClick(DuiLib::TNotifyUI& msg) {
  for (DuiLib::CControlUI* c = msg.pSender; c; c = c->GetParent()) {
    if (c->GetName() == L"control_list_tab") {
      // The header items carry the column names behind "hdr_": the bare
      // names would shadow the main window's own controls.
      std::wstring column = msg.pSender->GetName().str();
      if (column.rfind(L"hdr_", 0) == 0) column.erase(0, 4);
      SortControlList(column);
      return;
    }
    if (c->GetName() == L"control_check_tab") return;
  }
}

void CTabControlPage::SortControlList(const std::wstring& column) {
  if (column != L"name" && column != L"version" && column != L"status") return;
  auto* list = static_cast<DuiLib::CListUI*>(FindControl(L"control_list_tab"));
  if (!list) return;
  std::vector<std::pair<std::wstring, DuiLib::CControlUI*>> rows;
  for (int i = 0; i < list->GetCount(); ++i) {
    DuiLib::CControlUI* r = list->GetItemAt(i);
    rows.emplace_back(LabelText(r, column.c_str()), r);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Take the rows out without deleting them and put them back in order.
  list->SetAutoDestroy(false);
  for (auto& r : rows) list->Remove(r.second);
  list->SetAutoDestroy(true);
  for (size_t i = 0; i < rows.size(); ++i) list->AddAt(rows[i].second, static_cast<int>(i));
}
