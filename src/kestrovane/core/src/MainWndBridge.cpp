// The outside tax-service program's bridge: its JSON requests by WM_COPYDATA,
// their dispatch to the three operations, the replies and the relay of a
// renewal's progress, sent back by WM_COPYDATA to the requester's window.
//
// Requests come from processes of this user only, and replies reach only
// windows of this user: the platform checks the peer of every cross-process
// message. So neither the sender's window in wParam (which the outside
// program may leave 0) nor the process that owns the reply window matters:
// the reply goes to the window that the latest titled request named.
#include <json/json.h>

#include <cstring>

#include "CaughtText.h"
#include "CUser.h"
#include "IRenewAgent.h"
#include "JsonReply.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "RenewTipDialogs.h"
#include "TongheBridge.h"

namespace tonghe {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::string ReplyObject(const std::initializer_list<ReplyMember>& members) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::string out = "{";
  for (const ReplyMember& m : members) {
    if (out.size() > 1) out += ',';
    out += Json::writeString(writer, Json::Value(m.name)) + ':';
    out += m.raw ? m.value : Json::writeString(writer, Json::Value(m.value));
  }
  return out + "}";
}

}  // namespace tonghe

// --- the workers ---

CTongheBridge::CTongheBridge(CMainWnd* owner) : m_owner(owner) {
  m_hRequests = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hReplies = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hReplyStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CTongheBridge::~CTongheBridge() {
  for (HANDLE h : {m_hRequests, m_hReplies, m_hReplyStop, m_hReplyThread, m_hRenewalThread})
    if (h) CloseHandle(h);
}

bool CTongheBridge::PushRequest(std::string text) {
  {
    kova::MutexLock lock(m_mu);
    if (m_requests.size() >= tonghe::kMaxQueuedRequests) return false;
    m_requests.push_back(std::move(text));
  }
  SetEvent(m_hRequests);
  return true;
}

bool CTongheBridge::PushReply(std::string text) {
  {
    kova::MutexLock lock(m_mu);
    if (m_replies.size() >= tonghe::kMaxQueuedReplies) return false;
    m_replies.push_back(std::move(text));
  }
  SetEvent(m_hReplies);
  return true;
}

void CTongheBridge::Run() {
  m_hReplyThread = CreateThread(nullptr, 0, &CTongheBridge::ReplyThreadProc, this, 0, nullptr);
  HANDLE waits[2] = {m_owner->m_hStop, m_hRequests};
  CUser user;
  for (;;) {
    std::string next;
    bool have = false;
    {
      kova::MutexLock lock(m_mu);
      if (!m_requests.empty() && !m_owner->IsExiting()) {
        next = std::move(m_requests.front());
        m_requests.pop_front();
        have = true;
      }
    }
    if (!have) {
      if (m_owner->IsExiting()) break;
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      continue;
    }
    try {
      m_owner->OnCopyData(user.StrToWStr(next));
    } catch (...) {
      LOG(ERROR) << "outside program request ended by an exception: " << kova::CaughtText();
    }
  }
  if (m_hRenewalThread) WaitForSingleObject(m_hRenewalThread, INFINITE);
  SetEvent(m_hReplyStop);
  if (m_hReplyThread) WaitForSingleObject(m_hReplyThread, INFINITE);
}

DWORD WINAPI CTongheBridge::ReplyThreadProc(LPVOID param) {
  try {
    static_cast<CTongheBridge*>(param)->ReplyLoop();
  } catch (...) {
    LOG(ERROR) << "outside program reply loop ended: " << kova::CaughtText();
  }
  return 0;
}

void CTongheBridge::ReplyLoop() {
  HANDLE waits[2] = {m_hReplyStop, m_hReplies};
  for (;;) {
    std::string reply;
    bool have = false;
    {
      kova::MutexLock lock(m_mu);
      if (!m_replies.empty()) {
        reply = std::move(m_replies.front());
        m_replies.pop_front();
        have = true;
      }
    }
    if (have) {
      // At exit the replies still due are dropped: the program does not
      // wait for the outside program any longer than it must.
      if (!m_owner->IsExiting()) m_owner->PostResponseToTonghe(reply);
      continue;
    }
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      kova::MutexLock lock(m_mu);
      if (m_replies.empty() || m_owner->IsExiting()) return;
    }
  }
}

bool CTongheBridge::StartRenewal(std::function<void()> body) {
  if (m_hRenewalThread) {
    if (WaitForSingleObject(m_hRenewalThread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(m_hRenewalThread);
    m_hRenewalThread = nullptr;
  }
  m_renewal = std::move(body);
  m_hRenewalThread = CreateThread(nullptr, 0, &CTongheBridge::RenewalThreadProc, this, 0, nullptr);
  return m_hRenewalThread != nullptr;
}

DWORD WINAPI CTongheBridge::RenewalThreadProc(LPVOID param) {
  auto* self = static_cast<CTongheBridge*>(param);
  try {
    if (self->m_renewal) self->m_renewal();
  } catch (...) {
    LOG(ERROR) << "outside renewal ended: " << kova::CaughtText();
  }
  return 0;
}

// --- the main window's side ---

void CMainWnd::OnCopyData(WPARAM, LPARAM lparam) {
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lparam);
  if (!cds) return;
  std::string text;
  if (cds->lpData && cds->cbData) {
    if (cds->cbData > tonghe::kMaxRequestBytes) {
      LOG(INFO) << "outside program request of " << cds->cbData << " bytes: too large, not read";
      return;
    }
    const char* bytes = static_cast<const char*>(cds->lpData);
    text.assign(bytes, strnlen(bytes, cds->cbData));
  }
  LOG(INFO) << "outside program request of " << text.size() << " bytes";
  if (IsExiting()) return;
  if (!m_bridge) m_bridge = std::make_shared<CTongheBridge>(this);
  // One worker for every request, started with the first.
  if (!m_thdCopyData) StartWorker(m_thdCopyData, &CMainWnd::CopyDataThreadProc, this);
  if (!m_thdCopyData) return;
  if (!m_bridge->PushRequest(std::move(text)))
    LOG(INFO) << "outside program request dropped: too many are waiting";
}

DWORD WINAPI CMainWnd::CopyDataThreadProc(LPVOID param) {
  auto* wnd = static_cast<CMainWnd*>(param);
  if (!wnd || !wnd->m_bridge) return 0;
  try {
    wnd->m_bridge->Run();
  } catch (...) {
    LOG(ERROR) << "outside program bridge ended: " << kova::CaughtText();
  }
  return 0;
}

CString CMainWnd::TongheWndName() const {
  kova::MutexLock lock(m_tongheMutex);
  return m_strTongheWndName;
}

void CMainWnd::OnCopyData(const std::wstring& text) {
  CUser user;
  LogEx(L"[ReciveTongheMsg] " + text);
  const std::string request = user.WStrToStr(text);
  const std::string title = GetJsonValue(request, "title");
  if (title.empty()) {
    LogEx(L"not found wnd title");
    return;
  }
  {
    kova::MutexLock lock(m_tongheMutex);
    m_strTongheWndName = user.StrToWStr(title).c_str();
  }
  const std::string type = GetJsonValue(request, "type");
  if (type.empty()) {
    LogEx(L"not found type");
    return;
  }
  const std::string content = GetJsonValue(request, "content");
  std::string reply;
  if (type == "getuserinfo") {
    reply = TongheQueryUserinfo(type, content);
  } else if (type == "caupdate") {
    reply = TongheCaUpdate(type, content);
  } else if (type == "cadelay") {
    reply = TongheCaDelay(type, content);
  } else {
    LogEx(L"invaild type");
    return;
  }
  if (!reply.empty() && m_bridge && !m_bridge->PushReply(reply)) LOG(INFO) << "outside program reply dropped";
}

void CMainWnd::PostResponseToTonghe(const std::string& reply) {
  CUser user;
  const CString name = TongheWndName();
  LogEx(std::wstring(L"PostResponseToTonghe(): TongHeWnd = ") + name.GetString() + L",PostMsg=" +
        user.StrToWStr(reply));
  if (name.IsEmpty()) {
    LogEx(L"m_strTongheWndName.IsEmpty()");
    return;
  }
  const std::string utf8 = user.AnsiToUtf8(reply);
  std::vector<char> buffer(utf8.begin(), utf8.end());
  buffer.push_back('\0');
  HWND target = FindWindowW(nullptr, name.GetString());
  if (!target) return;
  COPYDATASTRUCT cds{};
  cds.dwData = 0;
  cds.cbData = static_cast<DWORD>(buffer.size());
  cds.lpData = buffer.data();
  DWORD_PTR result = 0;
  SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                      tonghe::kReplyTimeoutMs, &result);
}

std::string CMainWnd::BuildTongheErrorReply(const std::string& type, const std::string& serial,
                                            const std::string& code) {
  CUser user;
  const std::string utf8 = tonghe::ReplyObject({{"success", "N"},
                                                {"type", user.AnsiToUtf8(type)},
                                                {"serialnumber", user.AnsiToUtf8(serial)},
                                                {"reason", code}});
  return user.Utf8ToAnsi(utf8);
}

void CMainWnd::BuildTongheReply(const std::string& type, const std::string& msg, const std::string& msgtype,
                                const std::string& success) {
  CUser user;
  std::string utf8;
  if (success.empty())
    utf8 = tonghe::ReplyObject({{"type", type}, {"msgtype", msgtype}, {"msg", user.AnsiToUtf8(msg)}});
  else
    utf8 = tonghe::ReplyObject(
        {{"type", type}, {"msgtype", msgtype}, {"success", success}, {"msg", user.AnsiToUtf8(msg)}});
  if (m_bridge && !m_bridge->PushReply(user.Utf8ToAnsi(utf8))) LOG(INFO) << "outside program reply dropped";
}

void CMainWnd::OnTongheRenewProgress(UINT msg, int type, int code) {
  std::string msgtype, success;
  if (msg == WM_AUTODELAY_STEP) {
    msgtype = "refresh";
  } else if (msg == WM_AUTODELAY_RESULT) {
    msgtype = "result";
    success = code == AUTODELAY_OK ? "Y" : "N";
  } else {
    return;
  }
  std::string name;
  std::wstring text;
  if (type == AUTODELAY_EXTEND_OUTSIDE) {
    name = "cadelay";
    text = GetRenewStepText(code, nullptr);
  } else if (type == AUTODELAY_UPDATE_OUTSIDE) {
    name = "caupdate";
    text = GetUpdateStepText(code);
  } else {
    return;
  }
  CUser user;
  BuildTongheReply(name, user.WStrToStr(text), msgtype, success);
}
