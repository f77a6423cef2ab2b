#include "PopMsgManager.h"

#include <atltime.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "CaughtText.h"
#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "PopUpWnd.h"
#include "ProgramFolder.h"

namespace {
constexpr DWORD kToastStyle = 0x96C80000;
constexpr DWORD kToastExStyle = 0x108;
constexpr DWORD kPauseAfterToastMs = 6000;

// A JSON string of the text, quotes and control characters escaped, so that
// a certificate field can never end its member early.
void AppendJsonString(std::wstring* out, const std::wstring& text) {
  *out += L'"';
  for (wchar_t c : text) {
    switch (c) {
      case L'"': *out += L"\\\""; break;
      case L'\\': *out += L"\\\\"; break;
      case L'\n': *out += L"\\n"; break;
      case L'\r': *out += L"\\r"; break;
      case L'\t': *out += L"\\t"; break;
      default:
        if (static_cast<unsigned long>(c) < 0x20) {
          wchar_t buf[8];
          swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
          *out += buf;
        } else {
          *out += c;
        }
    }
  }
  *out += L'"';
}

void AppendMembers(std::wstring* out, const std::vector<std::pair<const wchar_t*, const std::wstring*>>& members) {
  *out += L'{';
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) *out += L',';
    first = false;
    AppendJsonString(out, name);
    *out += L':';
    AppendJsonString(out, *value);
  }
  *out += L'}';
}

int LeadingNumber(const std::string& id) { return std::atoi(id.c_str()); }

std::wstring Wide(const CString& s) { return std::wstring(s.GetString()); }
}  // namespace

CPopMsgManager::CPopMsgManager(IPageHost* owner) : m_pOwner(owner) {
  m_hEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_pOwner) {
    m_queryUrl = m_pOwner->GetQueryGetPopMsgUrl();
    m_bodiesUrl = m_pOwner->GetQueryPopMsgUrl();
  }
}

CPopMsgManager::~CPopMsgManager() {
  if (m_hEnd) SetEvent(m_hEnd);
  if (m_hPopUpThread) {
    // The toast on screen waits for the user: the program's end closes it.
    for (;;) {
      HWND toast = m_hToast.load();
      if (toast && IsWindow(toast)) ::PostMessageW(toast, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(m_hPopUpThread, 50) == WAIT_OBJECT_0) break;
    }
    CloseHandle(m_hPopUpThread);
    m_hPopUpThread = nullptr;
  }
  if (m_hEnd) CloseHandle(m_hEnd);
}

bool CPopMsgManager::WaitEnd(DWORD ms) { return !m_hEnd || WaitForSingleObject(m_hEnd, ms) == WAIT_OBJECT_0; }

void CPopMsgManager::LogEx(const std::wstring& text) {
  if (m_pOwner) m_pOwner->LogEx(text);
}

void CPopMsgManager::LogInt(int value) {
  if (m_pOwner) m_pOwner->LogInt(value);
}

void CPopMsgManager::LogStr(const std::string& text) {
  CUser user;
  LogEx(user.StrToWStr(text));
}

bool CPopMsgManager::PushMessages() {
  try {
    LogEx(L"开始消息推送---------------->");
    if (m_bBusy) {
      LogEx(L"当前正在消息推送中，此次操作直接返回.");
      return false;
    }
    if (m_pOwner) {
      std::vector<tagCertInfo> certs = m_pOwner->CertList();
      if (!certs.empty()) m_issuer = certs.front().strIssuerCN;
    }
    if (m_issuer.Find(L"KOVA") < 0) {
      LogEx(L"没有读到KOVA证书，消息查询中止.");
      return false;
    }
    // The previous batch's thread has ended once busy is clear.
    if (m_hPopUpThread) {
      WaitForSingleObject(m_hPopUpThread, INFINITE);
      CloseHandle(m_hPopUpThread);
      m_hPopUpThread = nullptr;
    }
    m_bBusy = true;
    std::vector<std::string> ids;
    if (!QueryMessages(&ids) || ids.empty()) {
      m_bBusy = false;
      return false;
    }
    // Messages the user has read already are not shown again.
    if (m_pOwner) {
      std::set<std::string> read;
      for (const PopMsgInfo& m : m_pOwner->PopMsgs())
        if (!m.msgReadTime.empty()) read.insert(m.msgId);
      std::vector<std::string> fresh;
      for (const std::string& id : ids)
        if (!read.count(id)) fresh.push_back(id);
      ids.swap(fresh);
      if (ids.empty()) {
        m_bBusy = false;
        return false;
      }
    }
    m_msgs.clear();
    if (!QueryMessageBodies(ids, &m_msgs)) {
      LogEx(L"PostMsgRequest error");
      m_bBusy = false;
      return false;
    }
    if (m_msgs.empty()) {
      LogEx(L"从服务器获取到的消息推送内容为空.");
      m_bBusy = false;
      return false;
    }
    m_hPopUpThread = CreateThread(nullptr, 0, &CPopMsgManager::PopUpThreadProc, this, 0, nullptr);
    if (!m_hPopUpThread) {
      m_bBusy = false;
      return false;
    }
    LogEx(L"结束消息推送<--------------");
    return true;
  } catch (...) {
    LOG(ERROR) << "message push failed: " << kova::CaughtText();
    m_bBusy = false;
    return false;
  }
}

std::wstring CPopMsgManager::FormatCertDate(const ATL::CTime& t) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%04d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
  return buf;
}

void CPopMsgManager::SplitArea(const CString& area, std::wstring* province, std::wstring* city) {
  const std::wstring text = Wide(area);
  const size_t at = text.find(L"省");
  if (at != std::wstring::npos) {
    *province = text.substr(0, at + 1);
    *city = text.substr(at + 1);
  } else {
    // Without "省" (a municipality or a region) the whole text is the province,
    // as the certificate page writes it; an empty text stays empty.
    *province = text;
    city->clear();
  }
}

void CPopMsgManager::FillCertPart(const tagCertInfo& c, MsgRequestCert* out) {
  out->name = Wide(c.strCN);
  out->certsn = Wide(c.strSerialNum);
  out->certstartdate = FormatCertDate(c.tmNotBefore);
  out->certenddate = FormatCertDate(c.tmNotAfter);
  out->certou = Wide(c.strOU);
  SplitArea(c.strAreaInfo, &out->certs, &out->certl);
  if (c.nCertType == 0 || c.nCertType == 1) out->certalg = L"RSA";
  else if (c.nCertType == 3 || c.nCertType == 4) out->certalg = L"SM2";
  else out->certalg.clear();
  out->certg = Wide(c.strG);
  out->cert31 = Wide(c.strMember);
  out->cert1111 = Wide(c.strOid1111);
  out->cert26 = Wide(c.strOid26);
  CString key = c.strPidVid;
  key.Replace(L"vid_", L"");
  key.Replace(L"pid_", L"");
  key.Replace(L"&", L"_");
  out->keypidvid = Wide(key);
}

void CPopMsgManager::FillSystemInfo(const std::string& os_text, const std::string& ie_text, MsgRequestSystem* out) {
  CUser user;
  const std::wstring os = user.StrToWStr(os_text);
  out->sysver.clear();
  const std::pair<const wchar_t*, const wchar_t*> versions[] = {
      {L"Windows XP", L"XP"}, {L"Windows 7", L"Win7"}, {L"Windows 10", L"Win10"}, {L"Windows 8", L"Win8"}};
  for (const auto& [pattern, name] : versions)
    if (os.find(pattern) != std::wstring::npos) {
      out->sysver = name;
      break;
    }
  out->systype = os.find(L"32位") != std::wstring::npos ? L"32" : L"64";
  std::wstring ie;
  for (wchar_t c : user.StrToWStr(ie_text))
    if (c != L' ') ie += c;
  const size_t at = ie.find(L"本:IE");
  out->iever = at != std::wstring::npos && at + 4 < ie.size() ? ie.substr(at + 4) : std::wstring();
}

std::wstring CPopMsgManager::BuildRequestJson(const MsgRequestCert& c, const MsgRequestSystem& s,
                                              const MsgRequestArea& a, const std::wstring& version) {
  std::wstring out = L"{";
  AppendJsonString(&out, L"cert");
  out += L':';
  AppendMembers(&out, {{L"name", &c.name},
                       {L"certsn", &c.certsn},
                       {L"certstartdate", &c.certstartdate},
                       {L"certenddate", &c.certenddate},
                       {L"certou", &c.certou},
                       {L"certs", &c.certs},
                       {L"certl", &c.certl},
                       {L"certalg", &c.certalg},
                       {L"certg", &c.certg},
                       {L"cert31", &c.cert31},
                       {L"cert1111", &c.cert1111},
                       {L"cert26", &c.cert26},
                       {L"keypidvid", &c.keypidvid}});
  out += L',';
  AppendJsonString(&out, L"system");
  out += L':';
  AppendMembers(&out, {{L"sysver", &s.sysver}, {L"systype", &s.systype}, {L"iever", &s.iever}});
  out += L',';
  AppendJsonString(&out, L"area");
  out += L':';
  AppendMembers(&out, {{L"sheng", &a.sheng}, {L"shi", &a.shi}, {L"qu", &a.qu}});
  out += L',';
  AppendJsonString(&out, L"zrpver");
  out += L':';
  AppendJsonString(&out, version);
  out += L'}';
  return out;
}

void CPopMsgManager::ReadAreaFallback(std::wstring* sheng, std::wstring* shi) {
  const std::wstring ini = ProgramFolder() + L"conf\\ExCfg.ini";
  wchar_t value[513] = {0};
  GetPrivateProfileStringW(L"AreaInfo", L"Sheng", L"", value, 512, ini.c_str());
  *sheng = value;
  value[0] = 0;
  GetPrivateProfileStringW(L"AreaInfo", L"Shi", L"", value, 512, ini.c_str());
  *shi = value;
}

std::string CPopMsgManager::GetMsgRequest() {
  LogEx(L"CPopMsgManager::GetMsgRequest() start");
  MsgRequestCert cert;
  MsgRequestSystem system;
  MsgRequestArea area;
  std::wstring version;
  CUser user;
  if (m_pOwner) {
    std::vector<tagCertInfo> certs = m_pOwner->CertList();
    if (!certs.empty()) FillCertPart(certs.front(), &cert);
  }
  const std::wstring ini = ProgramFolder() + L"conf\\ExCfg.ini";
  if ((cert.certs.empty() || cert.certl.empty()) && GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES) {
    ReadAreaFallback(&cert.certs, &cert.certl);
  } else {
    area.sheng = cert.certs;
    area.shi = cert.certl;
  }
  area.qu = cert.cert26;
  if (m_pOwner) {
    FillSystemInfo(m_pOwner->OsText(), m_pOwner->IeText(), &system);
    const tagVersionIni v = m_pOwner->VersionRecord();
    version = user.StrToWStr(v.MajorVersion + "." + v.MinorVersion + "." + v.Build + "." + v.PrivateNumber);
  }
  const std::string request = user.WStrToStr(BuildRequestJson(cert, system, area, version));
  LogEx(L"CPopMsgManager::GetMsgRequest() end");
  LogStr("strMsgRequest=" + request);
  return request;
}

bool CPopMsgManager::QueryMessages(std::vector<std::string>* ids) {
  LogEx(L"开始向服务端查询消息...");
  CUser user;
  const std::string request = user.AnsiToUtf8(GetMsgRequest());
  LogStr("Request:" + request);
  if (m_queryUrl.empty()) return false;
  HttpClient http;
  std::string reply;
  const int code = http.PostWithHeaders(m_queryUrl, request, std::string(), &reply);
  LogInt(code);
  LogStr(reply);
  LogStr(user.Utf8ToAnsi(reply));
  if (code != 0) {
    LogStr("到服务端查询消息失败,错误码:" + std::to_string(code) + " " + reply);
    return false;
  }
  LogStr("GetResponse:" + reply);
  if (reply.empty()) return false;
  if (ParseMsgIdList(reply, ids) != 1) {
    LogStr("ParseQueryResponse:" + reply);
    return false;
  }
  return true;
}

std::string CPopMsgManager::BuildBodiesRequest(const std::vector<std::string>& ids) {
  std::wstring joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) joined += L'&';
    for (char c : ids[i]) joined += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  std::wstring out = L"{";
  AppendJsonString(&out, L"mids");
  out += L':';
  AppendJsonString(&out, joined);
  out += L'}';
  return std::string(out.begin(), out.end());
}

bool CPopMsgManager::QueryMessageBodies(const std::vector<std::string>& ids, std::vector<PopMsgInfo>* msgs) {
  LogEx(L"开始向服务端消息.请求！..");
  const std::string body = BuildBodiesRequest(ids);
  LogStr("请求信息:" + body);
  if (m_bodiesUrl.empty()) return false;
  HttpClient http;
  std::string reply;
  const int code = http.PostWithHeaders(m_bodiesUrl, body, std::string(), &reply);
  LogInt(code);
  LogStr(reply);
  if (code != 0) {
    LogStr("到服务端查询消息失败,错误码:" + std::to_string(code) + " " + reply);
    return false;
  }
  LogStr("获取响应:" + reply);
  // Parsed as the server sent it (UTF-8) and each text converted afterwards:
  // a GBK trail byte can be a backslash and would break the JSON.
  std::vector<PopMsgInfo> parsed;
  if (reply.empty() || ParsePopMsgList(reply, &parsed) != 1) {
    LogStr("解析服务器响应失败，响应内容如下:" + reply);
    return false;
  }
  CUser user;
  for (PopMsgInfo& m : parsed) {
    for (std::string* field : {&m.msgId, &m.msgTitle, &m.msgContent, &m.msgUrl}) *field = user.Utf8ToAnsi(*field);
    m.msgPopTime.clear();
    m.msgReadTime.clear();
    msgs->push_back(m);
  }
  return true;
}

DWORD WINAPI CPopMsgManager::PopUpThreadProc(LPVOID param) {
  auto* manager = static_cast<CPopMsgManager*>(param);
  try {
    manager->ShowPopUps();
  } catch (...) {
    LOG(ERROR) << "pop-up display ended: " << kova::CaughtText();
  }
  manager->m_bBusy = false;
  return 0;
}

void CPopMsgManager::ShowPopUps() {
  HWND main = m_pOwner ? m_pOwner->GetHWND() : nullptr;
  for (const PopMsgInfo& fetched : m_msgs) {
    if (WaitEnd(0)) break;
    PopMsgInfo msg = fetched;
    msg.msgPopTime = PopMsgNow();
    ::PostMessageW(main, WM_KOVA_MSG_STATISTICS, 1, LeadingNumber(msg.msgId));
    if (m_pOwner) {
      // Shown messages are kept for the message page; a reading done before stays.
      for (const PopMsgInfo& stored : m_pOwner->PopMsgs())
        if (stored.msgId == msg.msgId) msg.msgReadTime = stored.msgReadTime;
      m_pOwner->UpdatePopMsg(msg);
    }
    auto* toast = new CPopUpWnd;
    toast->SetMainWnd(m_pOwner);
    if (toast->Create(nullptr, L"", kToastStyle, kToastExStyle)) {
      toast->SetPopMsg(msg);
      m_hToast = toast->GetHWND();
      if (!WaitEnd(0)) toast->ShowModal();
      m_hToast = nullptr;
    }
    LogStr("消息：ID-" + msg.msgId + " " + msg.msgTitle + "],显示完成");
    WaitEnd(kPauseAfterToastMs);
    delete toast;
  }
}
