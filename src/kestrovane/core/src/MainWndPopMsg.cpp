// Pushed messages: the push thread and its intervals, the stored list in
// conf\popMsgList.xml, the read marks of the home page, the statistics of
// displays and readings, and the pop-up window.
#include <atltime.h>

#include <cstdio>

#include "CaughtText.h"
#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "MainWnd.h"
#include "PopMsgStore.h"
#include "PopUpWnd.h"
#include "ProgramFolder.h"

namespace {
std::wstring ExCfgPath() { return ProgramFolder() + L"conf\\ExCfg.ini"; }
}  // namespace

void CMainWnd::LoadPopMsgConfig() {
  try {
    m_isShowLog = false;
    const std::wstring cfg = ExCfgPath();
    if (_waccess(cfg.c_str(), 0) == 0) {
      wchar_t value[256] = {0};
      GetPrivateProfileStringW(L"ShowLog", L"ISSHOWLOG", L"false", value, 256, cfg.c_str());
      m_isShowLog = std::wstring(value) == L"true";
    }
    m_popMsgStore.Load(GetPopMsgListPath());
  } catch (...) {
    LOG(ERROR) << "pushed messages could not be kept: " << kova::CaughtText();
  }
}

int CMainWnd::UpdatePopMsg(PopMsgInfo msg) { return m_popMsgStore.Update(msg, GetPopMsgListPath()); }

void CMainWnd::RefreshNoticeLabels() {
  DuiLib::CControlUI* notice = m_PaintManager.FindControl(L"lab_HaveNewNotice");
  DuiLib::CControlUI* mark = m_PaintManager.FindControl(L"lab_HaveNewPopMsg");
  DuiLib::CControlUI* mark2 = m_PaintManager.FindControl(L"lab_HaveNewPopMsg2");
  const kova::NoticeMarks marks = kova::NoticeMarksFor(m_changeCertReady, m_popMsgStore.AnyUnread(), notice != nullptr);
  if (notice) notice->SetVisible(marks.notice);
  if (mark) mark->SetVisible(marks.unread_mark);
  // The second mark goes with the first, or hides with it behind the notice.
  if (mark2 && (mark || marks.notice)) mark2->SetVisible(marks.read_mark);
}

bool CMainWnd::IsChangeCertReady() {
  try {
    const std::wstring cfg = ExCfgPath();
    if (_waccess(cfg.c_str(), 0) != 0) return false;
    wchar_t value[256] = {0};
    GetPrivateProfileStringW(L"Flag", L"ChangeCertReady", L"false", value, 256, cfg.c_str());
    return std::wstring(value) != L"false";
  } catch (...) {
    LOG(ERROR) << "the renewal flag could not be read: " << kova::CaughtText();
    return true;
  }
}

void CMainWnd::SetChangeCertReady(bool ready) {
  const std::wstring cfg = ExCfgPath();
  if (_waccess(cfg.c_str(), 0) != 0) return;
  WritePrivateProfileStringW(L"Flag", L"ChangeCertReady", ready ? L"true" : L"false", cfg.c_str());
}

void CMainWnd::SetMsgPushMode(int mode) {
  const int seconds = kova::PushIntervalForMode(mode);
  m_pushInterval = seconds;
  LogEx(L"设置计时时间，目前计时时间为：");
  LogInt(seconds);
}

DWORD WINAPI CMainWnd::MsgPushThreadProc(LPVOID param) {
  auto* wnd = static_cast<CMainWnd*>(param);
  if (!wnd) return 0;
  try {
    wnd->MsgPushLoop();
  } catch (...) {
    LOG(ERROR) << "message push loop ended: " << kova::CaughtText();
  }
  return 0;
}

void CMainWnd::MsgPushLoop() {
  LogEx(L"<-----------开始消息推送线程------------------>");
  SetMsgPushMode(0);
  kova::PushTimer timer(m_pushInterval);
  while (!m_bExit) {
    const kova::PushTimer::Step step = timer.Begin(m_pushInterval);
    if (step.restarted) LogEx(L"检测到等待时间变更，开始重新计时");
    if (step.due) {
      LogEx(L"等待结束，开始到后台查询推送消息.");
      if (m_popMsgManager) m_popMsgManager->PushMessages();
      SetMsgPushMode(2);
    }
    const int ticks = timer.Tick();
    if (WaitStop(1000)) break;
    LogInt(ticks);
  }
  LogEx(L"<-----------结束消息推送线程------------------>");
}

DWORD WINAPI CMainWnd::MsgStatisticsThreadProc(LPVOID param) {
  auto* rec = static_cast<MsgStatisticsArg*>(param);
  if (!rec) return 0;
  try {
    if (rec->owner) rec->owner->PostMsgStatistics(rec->count_type, rec->message_id);
  } catch (...) {
    LOG(ERROR) << "message statistics report failed: " << kova::CaughtText();
  }
  delete rec;
  return 0;
}

void CMainWnd::PostMsgStatistics(int count_type, int message_id) {
  char path[96];
  snprintf(path, sizeof path, "/msgStatistics.asp?countType=%d&msgId=%d", count_type, message_id);
  const std::string addr = CurrentServerAddr();
  if (addr.empty()) return;
  HttpClient http;
  std::string reply;
  http.Post(addr + ":" + CurrentServerPort() + path, std::string(), std::string(), &reply);
}
