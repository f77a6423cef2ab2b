// Pushed messages: the push thread and its intervals, the stored list in
// conf\popMsgList.xml, the read marks of the home page, the statistics of
// displays and readings, and the pop-up window.
#include <tinyxml.h>

#include <atltime.h>

#include <cstdio>
#include <cstdlib>

#include "CaughtText.h"
#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "MainWnd.h"
#include "PopUpWnd.h"
#include "ProgramFolder.h"
#include "xml_file.h"

namespace {
// The first element of that name in `e` or below it, depth first.
const TiXmlElement* FindNode(const TiXmlElement* e, const char* name) {
  if (!e) return nullptr;
  if (e->ValueStr() == name) return e;
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (const TiXmlElement* hit = FindNode(c, name)) return hit;
  return nullptr;
}

std::string NodeText(const TiXmlElement* msg, const char* name) {
  const TiXmlElement* e = FindNode(msg, name);
  return e && e->GetText() ? CUser().Utf8ToAnsi(e->GetText()) : std::string();
}

std::string ListPathAnsi() { return GetPopMsgListPath(); }

// The whole list as conf\popMsgList.xml: 0, or -1 when the file cannot be
// written or does not read back as a document.
int SavePopMsgList(const std::vector<PopMsgInfo>& msgs) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
  auto* root = new TiXmlElement("MsgList");
  doc.LinkEndChild(root);
  for (const auto& m : msgs) {
    auto* e = new TiXmlElement("msg");
    const std::pair<const char*, const std::string*> fields[] = {
        {"msgId", &m.msgId},           {"msgPopTime", &m.msgPopTime}, {"msgTitle", &m.msgTitle},
        {"msgContent", &m.msgContent}, {"msgUrl", &m.msgUrl},         {"msgReadTime", &m.msgReadTime}};
    for (const auto& [name, value] : fields) {
      auto* f = new TiXmlElement(name);
      // Texts from the server stay text: TinyXML escapes them.
      f->LinkEndChild(new TiXmlText(CUser().AnsiToUtf8(*value)));
      e->LinkEndChild(f);
    }
    root->LinkEndChild(e);
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  const std::string& text = printer.Str();
  const std::string path = ListPathAnsi();
  FILE* f = nullptr;
  if (fopen_s(&f, path.c_str(), "wb") != 0 || !f) return -1;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written) return -1;
  TiXmlDocument back;
  return kova::load_xml(back, path) && back.RootElement() ? 0 : -1;
}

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
    TiXmlDocument doc;
    if (!kova::load_xml(doc, ListPathAnsi()) || !doc.RootElement()) return;
    std::vector<PopMsgInfo> msgs;
    for (const TiXmlElement* m = doc.RootElement()->FirstChildElement(); m; m = m->NextSiblingElement()) {
      PopMsgInfo info;
      info.msgId = NodeText(m, "msgId");
      info.msgPopTime = NodeText(m, "msgPopTime");
      info.msgTitle = NodeText(m, "msgTitle");
      info.msgContent = NodeText(m, "msgContent");
      info.msgUrl = NodeText(m, "msgUrl");
      info.msgReadTime = NodeText(m, "msgReadTime");
      msgs.push_back(info);
    }
    kova::MutexLock lock(m_popMutex);
    m_popMsgs.insert(m_popMsgs.end(), msgs.begin(), msgs.end());
  } catch (...) {
    LOG(ERROR) << "pushed messages could not be kept: " << kova::CaughtText();
  }
}

int CMainWnd::UpdatePopMsg(PopMsgInfo msg) {
  // The file is written under the list's lock: two marks at once are stored
  // one after the other, and an older list never overwrites a newer one.
  kova::MutexLock lock(m_popMutex);
  bool found = false;
  for (auto& m : m_popMsgs)
    if (m.msgId == msg.msgId) {
      m = msg;
      found = true;
    }
  if (!found) m_popMsgs.push_back(msg);
  return SavePopMsgList(m_popMsgs);
}

void CMainWnd::RefreshNoticeLabels() {
  bool unread = false;
  for (const auto& m : PopMsgs())
    if (m.msgReadTime.empty()) unread = true;
  DuiLib::CControlUI* notice = m_PaintManager.FindControl(L"lab_HaveNewNotice");
  DuiLib::CControlUI* mark = m_PaintManager.FindControl(L"lab_HaveNewPopMsg");
  DuiLib::CControlUI* mark2 = m_PaintManager.FindControl(L"lab_HaveNewPopMsg2");
  if (notice) {
    if (!m_changeCertReady) {
      notice->SetVisible(true);
      if (mark) mark->SetVisible(false);
      if (mark2) mark2->SetVisible(false);
      return;
    }
    notice->SetVisible(false);
  }
  if (!mark) return;
  mark->SetVisible(unread);
  if (mark2) mark2->SetVisible(!unread);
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
  const int seconds = mode == 1 ? 30 : mode == 2 ? 7200 : 120;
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
  int ticks = 0;
  int remembered = m_pushInterval;
  while (!m_bExit) {
    if (m_pushInterval != remembered) {
      LogEx(L"检测到等待时间变更，开始重新计时");
      ticks = 0;
      remembered = m_pushInterval;
    }
    if (ticks >= remembered) {
      LogEx(L"等待结束，开始到后台查询推送消息.");
      if (m_popMsgManager) m_popMsgManager->PushMessages();
      SetMsgPushMode(2);
      ticks = 0;
    }
    ++ticks;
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
