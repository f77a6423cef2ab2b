// The body of an extension or update request: "certContent=" and the
// URL-encoded Base64 of a flat JSON object that the key and the old
// certificate sign.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "Base64.h"
#include "CUser.h"
#include "CertName.h"
#include "CaughtText.h"
#include "KovaLogging.h"
#include "ManagerAutoDelay.h"

namespace {

std::string date_text(int y, int m, int d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string local_date(const ATL::CTime& t) { return date_text(t.GetYear(), t.GetMonth(), t.GetDay()); }

// A JSON string's content: quote and backslash escaped, control bytes as \u00XX.
std::string json_escape(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void member(std::string& json, const char* name, const std::string& value) {
  if (json.size() > 1) json.push_back(',');
  json += "\"";
  json += name;
  json += "\":\"" + json_escape(value) + "\"";
}

// The subject as the request names it three ways: by attribute names, by
// object identifiers, and the identifiers with each value's string flag.
struct SubjectTexts {
  std::wstring names, oids, flags;
};

SubjectTexts subject_texts(const std::vector<SubjectItem>& items) {
  SubjectTexts t;
  for (const auto& item : items) {
    const std::wstring value = CManagerAutoDelay::EscapeDnValue(item.value);
    if (!t.names.empty()) {
      t.names += L",";
      t.oids += L",";
      t.flags += L",";
    }
    t.names += item.name + L"=" + value;
    t.oids += item.oid + L"=" + value;
    t.flags += item.oid + L"=" + item.flag;
  }
  return t;
}

}  // namespace

bool CManagerAutoDelay::LoginForRequest() {
  NotifyStep(AUTODELAY_STEP_BUILD, false);
  try {
    m_bLoginKeyResult = LoginKey();
  } catch (CException* e) {
    e->Delete();
    LOG(INFO) << "CManagerAutoDelay::GetRequestInfo() fail: LoginKey fail err exception";
    NotifyStep(AUTODELAY_E_LOGIN, true);
    return false;
  } catch (...) {
    LOG(INFO) << "CManagerAutoDelay::GetRequestInfo() fail: LoginKey fail err exception";
    NotifyStep(AUTODELAY_E_LOGIN, true);
    return false;
  }
  if (!m_bLoginKeyResult) {
    LOG(INFO) << "m_bLoginKeyResult = LoginKey(); 2222";
    NotifyStep(AUTODELAY_E_LOGIN, true);
    return false;
  }
  return true;
}

std::string CManagerAutoDelay::RequestEndDate(const tagCertInfo& certInfo) const {
  const ATL::CTime ref(m_refTime);
  if (m_oprType == 0)
    return ExtendedEndDate(ref.GetYear(), certInfo.tmNotAfter.GetMonth(), certInfo.tmNotAfter.GetDay());
  if (m_oprType == 5) return local_date(ref);
  return local_date(certInfo.tmNotAfter);
}

bool CManagerAutoDelay::BuildRequestSubject(tagCertInfo certInfo) {
  // The subject is parsed as the name text it is (quoted values keep their
  // blanks, commas and quotes), not cleaned of them first.
  BuildOldSubject(std::wstring(m_strSubject.GetString(), static_cast<size_t>(m_strSubject.GetLength())));

  if (m_oprType == 0 || m_oprType == 5) {
    m_vecSubject = m_vecOldSuject;
  } else {
    int rc = AUTODELAY_TAX_DONE;
    if (m_oprType == 1 || m_oprType == 2 || m_oprType == 6) {
      rc = GetNewSubjectFromServer();
    } else if (m_oprType == 3) {
      rc = UpdateSubjectExt3(certInfo);
    } else if (m_oprType == 4) {
      if (m_strMember.empty()) {
        NotifyStep(AUTODELAY_E_NO_MEMBER, true);
        return false;
      }
      SetSubjectItem(L"2.5.4.31", CUser().StrToWStr(m_strMember));
    }
    if (rc != AUTODELAY_TAX_DONE) {
      NotifyStep(rc, true);
      return false;
    }
    OrderSubject();
  }
  if (m_vecSubject.empty()) {
    NotifyStep(AUTODELAY_E_NO_OLD_CERT, true);
    return false;
  }
  return true;
}

std::string CManagerAutoDelay::RequestSerial(long long now, std::mt19937& rng) {
  int y, mo, d, h, mi, s;
  ToBeijingTime(now, &y, &mo, &d, &h, &mi, &s);
  char serial[32];
  std::snprintf(serial, sizeof serial, "%04d%02d%02d%08d", y, mo, d,
                static_cast<int>(std::uniform_int_distribution<int>(0, 99999999)(rng)));
  NotifyStep(AUTODELAY_STEP_SERIAL, false);
  return serial;
}

bool CManagerAutoDelay::SignRequestRandom(CpkiAtvNew& control, const std::string& random, CString* signature) {
  try {
    *signature = control.SignData(CString(random.c_str()), GetKeyControlConstant("ALGO_SHA1"), 0);
    if (signature->IsEmpty() || signature->Find(L"AAAAAAAAAAAAAAA=") >= 0) {
      NotifyStep(AUTODELAY_E_SIGN, true);
      NotifyNotice(AUTODELAY_NOTICE_KEY_SIGN_FAILED, 0);
      LOG(INFO) << "GetRequestInfo() faild: m_pCpkiAtvNew->SignData() fail: ";
      return false;
    }
  } catch (CException* e) {
    e->Delete();
    NotifyStep(AUTODELAY_E_SIGN, true);
    NotifyNotice(AUTODELAY_NOTICE_KEY_SIGN_FAILED, 0);
    LOG(INFO) << "GetRequestInfo() faild: m_pCpkiAtvNew->SignData() throw exception";
    return false;
  }
  return true;
}

bool CManagerAutoDelay::RequestP10(CpkiAtvNew& control, const std::wstring& subjectOid,
                                   const std::wstring& subjectFlags, CString* p10) {
  for (int i = 0; i < 3 && p10->IsEmpty(); ++i)
    *p10 = control.GetP10(subjectOid.c_str(), subjectFlags.c_str(), SessionPin(), 65536,
                          GetKeyControlConstant("ALGO_SHA1"), L"LAB_USERCERT");
  if (p10->IsEmpty()) {
    LOG(INFO) << "GetRequestInfo faild : GetP10()faild :certReq.IsEmpty()";
    NotifyStep(AUTODELAY_E_P10, true);
    return false;
  }
  return true;
}

bool CManagerAutoDelay::OldSignEntity(std::string* entity) {
  if (!m_pCertContext) {
    LOG(INFO) << "GetRequestInfo faild : NULL == m_pCertContext";
    NotifyStep(AUTODELAY_E_NO_OLD_CERT, true);
    return false;
  }
  DWORD chars = 0;
  if (CryptBinaryToStringW(m_pCertContext->pbCertEncoded, m_pCertContext->cbCertEncoded, CRYPT_STRING_BASE64,
                           nullptr, &chars)) {
    std::wstring text(chars, L'\0');
    if (CryptBinaryToStringW(m_pCertContext->pbCertEncoded, m_pCertContext->cbCertEncoded, CRYPT_STRING_BASE64,
                             text.data(), &chars)) {
      text.resize(chars);
      for (wchar_t c : text)
        if (c != L'\r' && c != L'\n' && c != L'\0') entity->push_back(static_cast<char>(c));
    }
  }
  return true;
}

CString CManagerAutoDelay::RequestP7(const std::string& random) {
  NotifyStep(AUTODELAY_STEP_P7, false);
  try {
    return GetP7SignDate(m_pCertContext, random);
  } catch (...) {
    LOG(ERROR) << "P7 signature of the random failed: " << kova::CaughtText();
    return CString();
  }
}

int CManagerAutoDelay::GetRequestInfo(tagCertInfo certInfo, std::string& body) {
  CUser user;
  if (!LoginForRequest()) return 0;
  const std::string date_from = local_date(certInfo.tmNotBefore);
  const std::string date_to = RequestEndDate(certInfo);
  if (!BuildRequestSubject(certInfo)) return 0;
  const SubjectTexts subject = subject_texts(m_vecSubject);

  std::mt19937 rng(static_cast<unsigned>(std::time(nullptr)));
  const long long now = static_cast<long long>(std::time(nullptr));
  const std::string serial = RequestSerial(now, rng);

  rng.seed(static_cast<unsigned>(std::time(nullptr)));
  char random_text[48];
  std::snprintf(random_text, sizeof random_text, "%lld%06d", now,
                static_cast<int>(std::uniform_int_distribution<int>(100000, 999999)(rng)));
  const std::string random = random_text;

  CpkiAtvNew control = Control();
  CString signature, p10;
  if (!SignRequestRandom(control, random, &signature)) return 0;
  if (!RequestP10(control, subject.oids, subject.flags, &p10)) return 0;
  std::string old_entity;
  if (!OldSignEntity(&old_entity)) return 0;
  const CString p7 = RequestP7(random);
  const std::string cert_id = user.WStrToStr(std::wstring(CertGetSerialHex(m_pCertContext)));

  std::string json = "{";
  member(json, "date-from", date_from);
  member(json, "date-to", date_to);
  member(json, "subject", m_oprType == 0 || m_oprType == 5 ? std::string(" ") : user.WStrToStr(subject.names));
  if (m_oprType != 0 && m_oprType != 5) member(json, "subjectOid", user.WStrToStr(subject.oids));
  member(json, "serial-number", serial);
  member(json, "signData", user.WStrToStr(std::wstring(signature)));
  member(json, "randomdata", random);
  if (!p7.IsEmpty()) member(json, "p7Data", user.WStrToStr(std::wstring(p7)));
  member(json, "p10", user.WStrToStr(std::wstring(p10)));
  member(json, "old-sign-entity", old_entity);
  member(json, "certId", cert_id);
  member(json, "client_version", m_strClientVersion);
  json += "}";

  const std::string utf8 = user.AnsiToUtf8(json);
  body = "certContent=" + UrlEncode(Base64Encode(utf8.data(), utf8.size()));
  CertFreeCertificateContext(m_pCertContext);
  m_pCertContext = nullptr;
  return 1;
}
