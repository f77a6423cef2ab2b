#include "RenewalDecision.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "CUser.h"
#include "IRenewAgent.h"

namespace kova {
namespace {

constexpr char kDefaultUpdatePort[] = "8186";

// The service's extra query text goes on as the file gives it, escapes and
// separators included; only a byte that no URL can carry (a blank, a control
// byte, one outside ASCII) is written as its escape.
std::string UrlSafe(const std::string& query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : query) {
    if (c > 0x20 && c < 0x7F && !std::strchr("\"<>\\^`{|}", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

struct RefusalRow {
  OutsideRefusal refusal;
  const wchar_t* log;
};

// The outside program's support reads these lines in the log as they are.
const RefusalRow kRefusals[] = {
    {OutsideRefusal::kNoCertificate, L"GetDelayCertInfo  is faild"},
    {OutsideRefusal::kSerialNotOnKey, L"GetDelayCertInfo  is faild"},
    {OutsideRefusal::kNotOneCertificate, L"GetDelayCertInfo  is faild"},
    {OutsideRefusal::kNoKeyType, L"GetDelayCertInfo  is faild"},
    {OutsideRefusal::kNoKeyControl, L"PkiAtv.pkiAtvNew  init faild"},
    {OutsideRefusal::kNoSerial, L"serialNum is empty"},
    {OutsideRefusal::kNoEndDate, L"enddate  is empty"},
    {OutsideRefusal::kNoRenewAgent, L"pAutoDelayManger  init faild"},
    {OutsideRefusal::kBusy, L"now is do cadelaying."},
    {OutsideRefusal::kBadEndDate, L"enddate  parse faild"},
    {OutsideRefusal::kReplugFirst, L"please remove key"},
};

}  // namespace

KeyCertChoice PickKeyCert(const std::vector<tagCertInfo>& list) {
  KeyCertChoice choice;
  const size_t n = list.size();
  if (n == 0) return choice;
  choice.pick = KeyCertPick::kNotOneCertificate;
  if (n == 1) {
    choice.pick = KeyCertPick::kTaken;
  } else if (n == 2) {
    if (list[0].strCN.CompareNoCase(list[1].strCN) == 0) choice.pick = KeyCertPick::kTaken;
  } else if (n == 3) {
    const CString base = BaseCertName(list[0].strCN);
    if (base == BaseCertName(list[1].strCN) && base == BaseCertName(list[2].strCN) && !list[0].strPidVid.IsEmpty()) {
      choice.pick = KeyCertPick::kTaken;
      choice.index = list[0].strOid1111.IsEmpty() ? 1 : 0;
    }
  }
  if (choice.pick == KeyCertPick::kTaken && list[choice.index].strPidVid.IsEmpty())
    choice.pick = KeyCertPick::kNoKeyType;
  return choice;
}

CString BaseCertName(const CString& name) {
  const int at = name.Find(L'(');
  return at < 0 ? name : name.Left(at);
}

bool CheckComparesTaxData(int mode, const tagCertInfo& cert, bool tax_bureau_ou) {
  return mode == 0 && cert.strOid1111.GetLength() == 20 && tax_bureau_ou;
}

bool TaxDataDiffers(const std::wstring& bureau_code, const CString& member) {
  return !bureau_code.empty() && bureau_code != member.GetString();
}

int DaysToExpiry(const ATL::CTime& not_after, const ATL::CTime& now) {
  const ATL::CTimeSpan span = not_after - now;
  int days = static_cast<int>(span.GetTotalSeconds() / 86400);
  if (days == 0 && (span.GetHours() < 0 || (span.GetHours() == 0 && span.GetMinutes() < 0))) days = -1;
  return days;
}

std::wstring ExtensionPrompt(int days) {
  if (days > 90) return std::wstring();
  if (days < 0) return L"证书已过期，请及时延期，过期无法正常使用。 请问是否现在延期？";
  CString text;
  text.Format(L"您的证书还有 %d 天就过期了，建议立即延期！点击“确定”继续操作！", days);
  return text.GetString();
}

bool UpdateLooksUpLoginCode(int type, const std::string& login_code) {
  return !(type == AUTODELAY_UPDATE_MEMBER && !login_code.empty());
}

UpdateKind ChooseUpdateKind(int type, const std::string& login_code, const std::string& bureau_code,
                            const tagCertInfo& cert, bool listed_404) {
  UpdateKind kind{type, login_code};
  if (UpdateLooksUpLoginCode(type, login_code)) {
    CUser user;
    if (!bureau_code.empty() && cert.strOid1111.GetLength() == 20 &&
        user.WStrToStr(cert.strMember.GetString()) != bureau_code) {
      kind.type = AUTODELAY_UPDATE_MEMBER;
      kind.login_code = bureau_code;
    } else if (login_code.empty()) {
      // A regional update brings the code of its user list: the bureau's
      // look-up does not take it away.
      kind.login_code = bureau_code;
    }
  }
  if (listed_404) kind.type = AUTODELAY_UPDATE_404;
  return kind;
}

KsLoginCode ChooseKsLoginCode(const tagCertInfo& cert, const std::map<std::string, std::string>& ks_users) {
  static const wchar_t kNotFound[] =
      L"柯斯翎没有查到该证书,请执行主界面的“证书更新”，如果失败，请参考业务指南，到就近的CA网点更新证书";
  CUser user;
  KsLoginCode out;
  const int len = cert.strOid1111.GetLength();
  const bool marked = cert.strOid1113.GetLength() == 8;
  if (len == 0) {
    out.refusal = marked ? L"您的证书已经做过昆山社保特有的“证书更新”，请执行主界面上的“证书更新”功能！"
                         : L"您的证书不是昆山社保的证书，请执行主界面上的“证书更新”功能！";
  } else if (len == 8) {
    out.code = user.WStrToStr(cert.strOid1111.GetString());
    if (ks_users.count(out.code) == 0) out = {std::string(), kNotFound};
  } else if (marked) {
    out.refusal = L"该证书已经更新完成，不需要再更新！";
  } else {
    const std::string wanted = user.WStrToStr(cert.strCN.GetString());
    out.refusal = kNotFound;
    for (const auto& [key, value] : ks_users)
      if (value == wanted) {
        out = {key, std::wstring()};
        break;
      }
  }
  return out;
}

std::string ServiceUrlOn(const UrlServiceInfo& service, const ServerAddress& server) {
  if (service.type == "local") return service.url;
  // No server, no URL: ":80/..." reaches nothing and only hides the gap.
  if (server.address.empty()) return std::string();
  return server.address + ":" + server.port + service.url;
}

std::string CertUpdateUrl(const UrlServiceInfo* service, bool listed_404, const ServerAddress& current,
                          const ServerAddress& update_server) {
  if (!service) return std::string();
  if (service->type == "local") return service->url;
  if (!listed_404) return UrlWithExtra(service, current);
  ServerAddress server = update_server;
  if (server.port.empty()) server.port = kDefaultUpdatePort;
  const std::string url = ServiceUrlOn(*service, server);
  return url.empty() ? url : url + "&ext=UPDATE_NO_VERIFY";
}

std::string UrlWithExtra(const UrlServiceInfo* service, const ServerAddress& current) {
  if (!service) return std::string();
  std::string url = ServiceUrlOn(*service, current);
  if (service->type != "local" && !url.empty() && !service->exdata.empty()) url += "&" + UrlSafe(service->exdata);
  return url;
}

std::string OutsideRefusalCode(OutsideRefusal refusal) { return std::to_string(static_cast<int>(refusal)); }

const wchar_t* OutsideRefusalLog(OutsideRefusal refusal) {
  for (const RefusalRow& row : kRefusals)
    if (row.refusal == refusal) return row.log;
  return L"";
}

OutsideCheck CheckOutsideRequest(const OutsideRequest& request) {
  OutsideCheck check;
  auto refuse = [&check](OutsideRefusal why) {
    check.refusal = why;
    return check;
  };
  if (request.serial.empty()) return refuse(OutsideRefusal::kNoSerial);
  if (!request.update && request.end_date.empty()) return refuse(OutsideRefusal::kNoEndDate);
  if (request.renewed_since_plug) return refuse(OutsideRefusal::kReplugFirst);
  if (!request.update && !ParseEndDate(request.end_date, &check.end)) return refuse(OutsideRefusal::kBadEndDate);
  if (request.busy) return refuse(OutsideRefusal::kBusy);
  return check;
}

OutsideRefusal PickOutsideCert(const std::vector<tagCertInfo>& list, const std::string& serial, size_t* index) {
  const KeyCertChoice choice = PickKeyCert(list);
  switch (choice.pick) {
    case KeyCertPick::kNoCertificate: return OutsideRefusal::kNoCertificate;
    case KeyCertPick::kNotOneCertificate: return OutsideRefusal::kNotOneCertificate;
    case KeyCertPick::kNoKeyType: return OutsideRefusal::kNoKeyType;
    case KeyCertPick::kTaken: break;
  }
  *index = choice.index;
  CUser user;
  const CString wanted = user.StrToWStr(serial).c_str();
  // The whole serial number of one of the key's certificates, nothing less.
  for (const tagCertInfo& c : list)
    if (!wanted.IsEmpty() && c.strSerialNum.CompareNoCase(wanted) == 0) return OutsideRefusal::kNone;
  return OutsideRefusal::kSerialNotOnKey;
}

bool ParseEndDate(const std::string& text, ATL::CTime* out) {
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

}  // namespace kova
