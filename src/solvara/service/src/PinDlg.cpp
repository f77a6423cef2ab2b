#include "PinDlg.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "UkeyInterfaces.h"
#include "host/ui.h"

namespace {
// Ticks the time limit and the time left it shows.
constexpr UINT_PTR kAnswerTimer = 1;
constexpr UINT kTickMs = 500;

const wchar_t kLockedText[] =
    L"USBKey的PIN码已锁死，本次请求无法完成。\n请使用USBKey的解锁工具解锁，或联系证书颁发机构。";

bool is_box(HWND h) {
  wchar_t cls[16] = {0};
  return GetClassNameW(h, cls, 16) > 0 && lstrcmpW(cls, L"#32770") == 0;
}

// Ends the message boxes that `dialog` opened: each answers as its close box does.
BOOL close_owned_box(HWND h, LPARAM dialog) {
  if (GetParent(h) == reinterpret_cast<HWND>(dialog) && is_box(h)) PostMessageW(h, WM_CLOSE, 0, 0);
  return TRUE;
}

// The boxes and dialogs this thread has up, to tell a box opened after them.
BOOL note_thread_box(HWND h, LPARAM out) {
  if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId() && is_box(h))
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
  return TRUE;
}
thread_local std::vector<HWND> t_boxes_before;
void CALLBACK end_limited_box(HWND, UINT, UINT_PTR, DWORD) {
  std::vector<HWND> now;
  EnumWindows(note_thread_box, reinterpret_cast<LPARAM>(&now));
  for (HWND h : now)
    if (std::find(t_boxes_before.begin(), t_boxes_before.end(), h) == t_boxes_before.end())
      PostMessageW(h, WM_CLOSE, 0, 0);
}

// A message box that ends by itself after the entry's limit, as the entry
// does: the thread that shows it may be the service's only worker.
void limited_box(HWND owner, const wchar_t* text) {
  t_boxes_before.clear();
  EnumWindows(note_thread_box, reinterpret_cast<LPARAM>(&t_boxes_before));
  const UINT_PTR timer = SetTimer(nullptr, 0, CPinDlg::kAnswerMs, end_limited_box);
  ::MessageBoxW(owner, text, L"Solvara", MB_OK | MB_ICONWARNING);
  KillTimer(nullptr, timer);
}
}  // namespace

BEGIN_MESSAGE_MAP(CPinDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

void CPinDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The requester's line wraps onto a second one for a long origin, in
    // the room above the buttons.
    host::mfc::DialogTemplate t{L"Solvara",
                                {{IDC_PIN_TIME_LEFT, L"Static", L"", SS_NOPREFIX, 27, 12, 150, 8},
                                 {-1, L"Static", L"PIN码：", 0, 27, 33, 28, 8},
                                 {IDC_PIN_EDIT, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL, 62, 32, 87, 14},
                                 {IDC_PIN_REQUESTER, L"Static", L"", SS_NOPREFIX, 27, 48, 150, 17},
                                 {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON, 42, 67, 50, 14},
                                 {IDCANCEL, L"Button", L"取消", 0, 96, 67, 50, 14}}};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;  // shown by DoModal
    t.cx = 187;
    t.cy = 101;
    t.font_size = 8;
    host::mfc::register_template(IDD_PIN_DIALOG, std::move(t));
  });
}

CPinDlg::CPinDlg(CWnd* parent, std::string origin)
    : CDialog((RegisterTemplate(), IDD_PIN_DIALOG), parent), m_origin(std::move(origin)) {}

std::wstring CPinDlg::RequesterLine(const std::string& origin) {
  if (origin.empty()) return L"请求来源：本机程序";
  // Browsers send an origin in ASCII (a host outside it in its punycode
  // form); whatever else a client put there is not shown as text, so that no
  // request can make its line read like another's.
  std::wstring shown;
  for (unsigned char c : origin) shown += c > 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
  if (shown.size() > kShownOriginChars) {
    // The scheme and a little of the host's start, then as much of its end
    // as fits: what a look-alike prefix hides is the end.
    const size_t scheme = shown.find(L"://");
    constexpr size_t kHostStart = 6, kLongestScheme = 16;
    size_t head = scheme != std::wstring::npos && scheme <= kLongestScheme ? scheme + 3 + kHostStart : kHostStart;
    const size_t tail = kShownOriginChars - 1 - head;
    shown = shown.substr(0, head) + L"\u2026" + shown.substr(shown.size() - tail);
  }
  return L"请求来源：" + shown;
}

PinAskGate& PinAskGate::Service() {
  static PinAskGate gate;
  return gate;
}

bool PinAskGate::CoolingLocked(Page& p, DWORD now) {
  if (p.cooling && now - p.cooling_since >= kCoolingMs) p.cooling = false;
  return p.cooling;
}

PinAskGate::Verdict PinAskGate::Begin(const std::string& origin, DWORD now) {
  kova::MutexLock g(mu_);
  Page& p = pages_[origin];
  if (CoolingLocked(p, now)) return Verdict::cooling;
  if (p.open) return Verdict::open_already;
  p.open = true;
  return Verdict::ask;
}

void PinAskGate::Ended(const std::string& origin, bool cancelled, DWORD now) {
  kova::MutexLock g(mu_);
  Page& p = pages_[origin];
  p.open = false;
  if (cancelled) {
    p.cancels.push_back(now);
    while (!p.cancels.empty() && now - p.cancels.front() >= kCancelWindowMs) p.cancels.pop_front();
    if (p.cancels.size() >= kCancelsToCool) {
      p.cooling = true;
      p.cooling_since = now;
      p.cancels.clear();
    }
  }
  // A page with nothing to remember is forgotten: pages cannot grow the map.
  if (!p.cooling && p.cancels.empty()) pages_.erase(origin);
}

bool PinAskGate::Cooling(const std::string& origin, DWORD now) {
  kova::MutexLock g(mu_);
  auto it = pages_.find(origin);
  if (it == pages_.end()) return false;
  const bool cooling = CoolingLocked(it->second, now);
  if (!cooling && !it->second.open && it->second.cancels.empty()) pages_.erase(it);
  return cooling;
}

const wchar_t CPinDlg::kUnsavedText[] = L"USBKey无法保存PIN码的重试次数，本次PIN码未校验。\n请腾出磁盘空间后重试。";

bool CPinDlg::KeyLocked(ULONG verify_result) const {
  return g_readUKey && g_readUKey->UserPinLocked(g_readUKey->hApp, verify_result);
}

INT_PTR CPinDlg::DoModal() {
  // A page the person keeps turning away is not asked again for a while, and
  // no page has two entries up: one page cannot flood the screen or keep
  // the worker for one entry after another.
  PinAskGate& gate = PinAskGate::Service();
  const bool page = !m_origin.empty();
  if (page) {
    switch (gate.Begin(m_origin, GetTickCount())) {
      case PinAskGate::Verdict::cooling: return kCooling;
      case PinAskGate::Verdict::open_already: return kOpenAlready;
      case PinAskGate::Verdict::ask: break;
    }
  }
  INT_PTR result = IDCANCEL;
  // A locked key takes no PIN: asking would only trap the person (and the
  // request) between the dialog and its refusal. They are told why nothing
  // can be done with the key.
  if (KeyLocked(0)) {
    limited_box(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, kLockedText);
    result = kLocked;
  } else {
    m_bCounterUnsaved = m_bTimedOut = false;
    result = CDialog::DoModal();
    // The last try went while the dialog was up: the person saw it counted
    // down to none and closed the dialog. Or no try could be counted.
    if (result != IDOK) result = KeyLocked(0) ? kLocked : m_bCounterUnsaved ? kUnsaved : result;
  }
  if (page) gate.Ended(m_origin, result == IDCANCEL && !m_bTimedOut, GetTickCount());
  return result;
}

BOOL CPinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetDlgItemText(IDC_PIN_REQUESTER, RequesterLine(m_origin).c_str());
  GotoDlgCtrl(GetDlgItem(IDC_PIN_EDIT));
  RestartLimit();
  SetTimer(kAnswerTimer, kTickMs);
  return FALSE;
}

void CPinDlg::RestartLimit() {
  m_deadline = GetTickCount() + kAnswerMs;
  ShowTimeLeft();
}

void CPinDlg::ShowTimeLeft() {
  const LONG left = static_cast<LONG>(m_deadline - GetTickCount());
  CWnd* line = GetDlgItem(IDC_PIN_TIME_LEFT);
  if (!line) return;
  if (left > static_cast<LONG>(kShowTimeLeftMs)) {
    line->ShowWindow(SW_HIDE);
    return;
  }
  wchar_t text[64];
  std::swprintf(text, 64, L"%d 秒后自动取消本次请求", static_cast<int>(std::max<LONG>(0, left + 999) / 1000));
  SetDlgItemText(IDC_PIN_TIME_LEFT, text);
  line->ShowWindow(SW_SHOW);
}

BOOL CPinDlg::OnCommand(WPARAM w, LPARAM l) {
  // Every key typed into the field gives the person the whole time again.
  if (LOWORD(w) == IDC_PIN_EDIT && HIWORD(w) == EN_CHANGE) {
    RestartLimit();
    return TRUE;
  }
  return CDialog::OnCommand(w, l);
}

void CPinDlg::OnTimer(UINT_PTR id) {
  if (id != kAnswerTimer) return CDialog::OnTimer(id);
  if (static_cast<LONG>(m_deadline - GetTickCount()) > 0) {
    ShowTimeLeft();
    return;
  }
  KillTimer(kAnswerTimer);
  // Nobody answered in time: a wrong-PIN box still up closes first, then the
  // entry; a person answering at the terminal is told why it went.
  m_bTimedOut = true;
  host::ui::set_close_reason(m_hWnd, L"PIN 输入超时，请求已取消");
  EnumWindows(close_owned_box, reinterpret_cast<LPARAM>(m_hWnd));
  EndDialog(IDCANCEL);
}

void CPinDlg::OnOK() {
  SetWindowPos(&wndNoTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  CString text;
  GetDlgItemText(IDC_PIN_EDIT, text);
  if (text.IsEmpty()) return;
  std::string pin(static_cast<LPCSTR>(text), text.GetLength());
  // Wipe the dialog's copy at once; the key keeps the verified state.
  for (int i = 0; i < text.GetLength(); ++i) text.SetAt(i, '\0');
  ULONG retries = 0;
  ULONG rv = SAR_FAIL;
  if (g_readUKey && g_readUKey->m_PSKF_VerifyPIN) rv = g_readUKey->VerifyPin(g_readUKey->hApp, pin, &retries);
  std::fill(pin.begin(), pin.end(), '\0');
  SetDlgItemText(IDC_PIN_EDIT, L"");
  if (rv == 0) {
    EndDialog(IDOK);
    return;
  }
  // A key that cannot save its counter compared nothing: no PIN was wrong
  // and no try went, whatever count the library put there.
  m_bCounterUnsaved = rv == SAR_WRITEFILEERR;
  if (m_bCounterUnsaved) {
    RestartLimit();
    ::MessageBoxW(m_hWnd, kUnsavedText, L"Solvara", MB_OK | MB_ICONWARNING);
    RestartLimit();
    return;
  }
  // A locked key reports no tries left, whatever the library put there.
  if (KeyLocked(rv)) retries = 0;
  RestartLimit();
  wchar_t message[128];
  std::swprintf(message, 128, L"PIN 码 错误，请重新输入,你有 %d 机会.", static_cast<int>(retries));
  // Owned by the dialog, so that the entry's time limit can close it.
  ::MessageBoxW(m_hWnd, message, L"Solvara", MB_OK);
  RestartLimit();
}
