// The outside program's "cadelay" and "caupdate": the key's certificate
// extended to a given end date or updated through RenewAgent, without a
// dialog of this program; the steps go back to the outside program.
//
// One renewal at a time in the whole program: an outside renewal takes the
// program's own renewal flag too, and a busy flag of either refuses it.
#include <atltime.h>

#include <cctype>

#include "CUser.h"
#include "IRenewAgent.h"
#include "JsonReply.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "TongheBridge.h"

namespace {
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}
}  // namespace

bool CMainWnd::ParseEndDate(const std::string& text, ATL::CTime* out) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int year = std::atoi(text.substr(0, 4).c_str());
  const int month = std::atoi(text.substr(4, 2).c_str());
  const int day = std::atoi(text.substr(6, 2).c_str());
  // Only days of the calendar: 20250231 is no date, not 3 March.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (out) *out = ATL::CTime(year, month, day, 0, 0, 0, -1);
  return true;
}

std::string CMainWnd::GetTongheCertDelayUrl() { return ServiceUrl("TongheCertDelay"); }

std::string CMainWnd::GetTongheCertUpdateUrl() {
  auto it = m_services.find("TongheCertUpdate");
  if (it == m_services.end()) return std::string();
  std::string url = ServiceUrl("TongheCertUpdate");
  if (!url.empty() && !it->second.exdata.empty()) url += "&" + it->second.exdata;
  return url;
}

bool CMainWnd::GetDelayCertInfo(tagCertInfo* out, const std::string& serial, std::string* code) {
  kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
  const std::vector<tagCertInfo> list = m_certPage.CopyCertList();
  const size_t n = list.size();
  const tagCertInfo* taken = nullptr;
  if (n == 0) {
    *code = "-20001";
    return false;
  }
  if (n == 1) {
    taken = &list[0];
  } else if (n == 2) {
    if (list[0].strCN.CompareNoCase(list[1].strCN) != 0) {
      *code = "-20003";
      return false;
    }
    taken = &list[0];
  } else if (n == 3) {
    const CString base = BaseCertName(list[0].strCN);
    if (base != BaseCertName(list[1].strCN) || base != BaseCertName(list[2].strCN) || list[0].strPidVid.IsEmpty()) {
      *code = "-20003";
      return false;
    }
    taken = list[0].strOid1111.IsEmpty() ? &list[1] : &list[0];
  } else {
    *code = "-20003";
    return false;
  }
  if (taken->strPidVid.IsEmpty()) {
    *code = "-20004";
    return false;
  }
  *out = *taken;
  CUser user;
  const CString wanted = user.StrToWStr(serial).c_str();
  // The whole serial number of one of the key's certificates, nothing less.
  for (const tagCertInfo& c : list)
    if (!wanted.IsEmpty() && c.strSerialNum.CompareNoCase(wanted) == 0) return true;
  *code = "-20002";
  return false;
}

std::string CMainWnd::TongheCaDelay(const std::string& type, const std::string& content) {
  CUser user;
  LogEx(L"TongheCaDelay: " + user.StrToWStr(content));
  const std::string serial = GetJsonValue(content, "serialnumber");
  auto refuse = [&](const wchar_t* why, const std::string& code) {
    LogEx(why);
    return BuildTongheErrorReply(type, serial, code);
  };
  if (serial.empty()) return refuse(L"serialNum is empty", "-20006");
  const std::string end = GetJsonValue(content, "enddate");
  if (end.empty()) return refuse(L"enddate  is empty", "-20007");
  if (m_bRenewedSincePlug) return refuse(L"please remove key", "-20012");
  ATL::CTime when;
  if (!ParseEndDate(end, &when)) return refuse(L"enddate  parse faild", "-20010");
  tagCertInfo cert;
  std::string code;
  // Checked before the guard is taken, so that a refusal here leaves no trace;
  // the guard itself is one step that either takes both flags or none.
  if (m_bTongheRenewing || m_bRenewalBusy) return refuse(L"now is do cadelaying.", "-20009");
  if (!GetDelayCertInfo(&cert, serial, &code)) return refuse(L"GetDelayCertInfo  is faild", code);
  if (!EnsureKeyControl()) return refuse(L"PkiAtv.pkiAtvNew  init faild", "-20005");
  if (!g_modules.renewAgent) return refuse(L"pAutoDelayManger  init faild", "-20008");
  return StartTongheRenewal(type, serial, cert, AUTODELAY_EXTEND_OUTSIDE, GetTongheCertDelayUrl(), std::string(),
                            when);
}

std::string CMainWnd::TongheCaUpdate(const std::string& type, const std::string& content) {
  CUser user;
  LogEx(L"TongheCaUpdate: " + user.StrToWStr(content));
  const std::string serial = GetJsonValue(content, "serialnumber");
  auto refuse = [&](const wchar_t* why, const std::string& code) {
    LogEx(why);
    return BuildTongheErrorReply(type, serial, code);
  };
  if (serial.empty()) return refuse(L"serialNum is empty", "-20006");
  if (m_bRenewedSincePlug) return refuse(L"please remove key", "-20012");
  if (m_bTongheRenewing || m_bRenewalBusy) return refuse(L"now is do cadelaying.", "-20009");
  tagCertInfo cert;
  std::string code;
  if (!GetDelayCertInfo(&cert, serial, &code)) return refuse(L"GetDelayCertInfo  is faild", code);
  if (!EnsureKeyControl()) return refuse(L"PkiAtv.pkiAtvNew  init faild", "-20005");
  if (!g_modules.renewAgent) return refuse(L"pAutoDelayManger  init faild", "-20008");
  const ATL::CTime now = GetServerTime();
  return StartTongheRenewal(type, serial, cert, AUTODELAY_UPDATE_OUTSIDE, GetTongheCertUpdateUrl(),
                            GetQueryCodeUrl(), now);
}

std::string CMainWnd::StartTongheRenewal(const std::string& type, const std::string& serial, const tagCertInfo& cert,
                                         int opr_type, const std::string& ra_url, const std::string& tax_url,
                                         const ATL::CTime& when) {
  // Both flags or none: a renewal of this program's own that began since
  // the checks above wins, and the outside program hears that one runs.
  if (m_bTongheRenewing.exchange(true)) {
    LogEx(L"now is do cadelaying.");
    return BuildTongheErrorReply(type, serial, "-20009");
  }
  if (m_bRenewalBusy.exchange(true)) {
    m_bTongheRenewing = false;
    LogEx(L"now is do cadelaying.");
    return BuildTongheErrorReply(type, serial, "-20009");
  }
  const tagCertInfo record = RenewalRecordOf(cert);
  SetRenewalRecord(cert);
  const bool started = m_bridge && m_bridge->StartRenewal([this, record, ra_url, tax_url, opr_type, when] {
    // A renewal that wrote the key has posted its notice, which the window's
    // thread takes in its turn; the next request is refused from now on already.
    if (RunAutoDelay(record, ra_url, tax_url, std::string(), opr_type, when, std::string()) != 0)
      m_bRenewedSincePlug = true;
    m_bRenewalBusy = false;
    m_bTongheRenewing = false;
  });
  if (!started) {
    m_bRenewalBusy = false;
    m_bTongheRenewing = false;
    LogEx(L"now is do cadelaying.");
    return BuildTongheErrorReply(type, serial, "-20009");
  }
  return std::string();
}
