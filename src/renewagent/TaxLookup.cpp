// The taxpayer-registration lookup that gives an updated certificate the
// taxpayer's current codes.
#include <json/json.h>

#include <memory>
#include <stdexcept>

#include "CaughtText.h"
#include "CUser.h"
#include "CertAttributes.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "ManagerAutoDelay.h"
#include "ServerLimits.h"
#include "TaxReply.h"

namespace {
using renewagent::ParseTaxReply;
using renewagent::TaxpayerInfo;
using renewagent::TaxReply;

std::wstring remove_blanks_quotes(std::wstring v) {
  std::wstring out;
  for (wchar_t c : v)
    if (c != L' ' && c != L'"') out += c;
  return out;
}

bool same_no_case(const std::wstring& a, const std::wstring& b) { return CString(a.c_str()).CompareNoCase(b.c_str()) == 0; }

}  // namespace

int CManagerAutoDelay::GetNewSubjectFromServer() {
  try {
    CUser user;
    std::wstring g = GetSubjectItemValue(L"2.5.4.42");
    std::wstring member = GetSubjectItemValue(L"2.5.4.31");
    const std::wstring eto = GetSubjectItemValue(L"2.5.4.1111");
    if (g.empty() && member.empty()) return AUTODELAY_E_TAX_NO_CODES;
    g = remove_blanks_quotes(g);
    member = remove_blanks_quotes(member);
    const std::string request = !g.empty() ? user.WStrToStr(g) + "~~" : "~~" + user.WStrToStr(member);
    // Every byte but the unreserved ones is escaped, so that a code can add
    // neither parameters nor path segments to the service's address.
    std::string escaped;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : request) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        escaped.push_back(static_cast<char>(c));
      } else {
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
      }
    }
    NotifyStep(AUTODELAY_STEP_TAX, false);
    // The codes identify the taxpayer: their length only.
    LOG(INFO) << "start getData from Ds: PostForGetDataFromDshui(), strReq length =" << request.size();
    HttpClient http;
    renewagent::LimitForTax(http);
    std::string body;
    const int rc = http.Post(m_taxUrl + escaped, "", "", &body);
    if (rc != 0) return rc == 28 || body == "__TIME_OUT__" ? AUTODELAY_E_TAX_TIMEOUT : AUTODELAY_E_TAX_TRANSFER;
    if (body.empty()) return AUTODELAY_E_TAX_EMPTY;
    if (body == "__NO_CODE__") return AUTODELAY_E_TAX_NO_CODE;
    if (body == "__JAVA_EXCEPTION__") return AUTODELAY_E_TAX_SERVER;
    if (body == "__TIME_OUT__") return AUTODELAY_E_TAX_TIMEOUT;
    TaxReply reply;
    try {
      const std::string text = user.Utf8ToAnsi(body);
      LOG(INFO) << "ThreeOnlyCode DS response size=" << text.size();
      ParseTaxReply(text, &reply);
    } catch (...) {
      LOG(ERROR) << "tax reply unreadable: " << kova::CaughtText();
      return AUTODELAY_E_TAX_UNREADABLE;
    }
    if (reply.msg == L"0") return AUTODELAY_E_TAX_NO_CODE;
    if (reply.records.size() > 1) return AUTODELAY_E_TAX_MANY;
    if (reply.records.empty()) return AUTODELAY_E_TAX_NONE;
    const TaxpayerInfo& r = reply.records.front();
    if (r.djxh.empty()) return AUTODELAY_E_TAX_NO_DJXH;
    const std::wstring new_member = user.StrToWStr(m_strMember);
    if (m_oprType != 2) {
      const bool unchanged = (r.swglm.empty() || same_no_case(r.swglm, g)) &&
                             (new_member.empty() || same_no_case(new_member, member)) && same_no_case(r.djxh, eto);
      if (unchanged) return AUTODELAY_E_TAX_UNCHANGED;
    }
    SetSubjectItem(L"2.5.4.42", r.swglm);
    if (!new_member.empty()) SetSubjectItem(L"2.5.4.31", new_member);
    SetSubjectItem(L"2.5.4.1111", r.djxh);
    return AUTODELAY_TAX_DONE;
  } catch (...) {
    LOG(ERROR) << "tax lookup failed: " << kova::CaughtText();
    return AUTODELAY_E_TAX_EXCEPTION;
  }
}

int CManagerAutoDelay::UpdateSubjectExt3(tagCertInfo) {
  try {
    CUser user;
    const std::wstring text = user.StrToWStr(m_strSubjectText);
    bool set = false;
    for (auto& item : m_vecOldSuject) {
      if (item.oid == L"2.5.4.1113") {
        item.value = text;
        set = true;
        break;
      }
    }
    if (!set) {
      for (const auto& row : g_CertAttrTable) {
        if (row.oid == L"2.5.4.1113") {
          m_vecOldSuject.push_back({row.attrName, row.oid, text, row.valueType});
          break;
        }
      }
    }
    if (GetNewSubjectFromServer() != AUTODELAY_TAX_DONE) {
      for (auto it = m_vecOldSuject.begin(); it != m_vecOldSuject.end(); ++it) {
        if (it->oid == L"2.5.4.1111") {
          m_vecOldSuject.erase(it);
          break;
        }
      }
    }
    return AUTODELAY_TAX_DONE;
  } catch (...) {
    LOG(ERROR) << "tax lookup failed: " << kova::CaughtText();
    return AUTODELAY_E_TAX_EXCEPTION;
  }
}
