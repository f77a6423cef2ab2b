// The outside program's "cadelay" and "caupdate": the key's certificate
// extended to a given end date or updated through RenewAgent, without a
// dialog of this program; the steps go back to the outside program.
//
// One renewal at a time in the whole program: an outside renewal takes the
// program's own renewal flag too, and a busy flag of either refuses it.
#include <atltime.h>

#include <string>

#include "CUser.h"
#include "IRenewAgent.h"
#include "JsonReply.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "RenewalDecision.h"
#include "RenewalRecord.h"
#include "TongheBridge.h"

bool CMainWnd::ParseEndDate(const std::string& text, ATL::CTime* out) { return kova::ParseEndDate(text, out); }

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
  size_t index = 0;
  const kova::OutsideRefusal refusal = kova::PickOutsideCert(list, serial, &index);
  if (refusal == kova::OutsideRefusal::kNone || refusal == kova::OutsideRefusal::kSerialNotOnKey) *out = list[index];
  if (refusal == kova::OutsideRefusal::kNone) return true;
  *code = kova::OutsideRefusalCode(refusal);
  return false;
}

namespace {
using kova::OutsideRefusal;

std::string Refuse(CMainWnd* wnd, const std::string& type, const std::string& serial, OutsideRefusal why) {
  wnd->LogEx(kova::OutsideRefusalLog(why));
  return wnd->BuildTongheErrorReply(type, serial, kova::OutsideRefusalCode(why));
}

// The state is read before the guard is taken, so that a refusal leaves no
// trace; the guard itself is one step that takes both flags or none.
kova::OutsideRequest RequestOf(const std::string& content, bool update, bool renewed_since_plug, bool busy) {
  kova::OutsideRequest request;
  request.update = update;
  request.serial = GetJsonValue(content, "serialnumber");
  if (!update) request.end_date = GetJsonValue(content, "enddate");
  request.renewed_since_plug = renewed_since_plug;
  request.busy = busy;
  return request;
}
}  // namespace

std::string CMainWnd::TongheCaDelay(const std::string& type, const std::string& content) {
  CUser user;
  LogEx(L"TongheCaDelay: " + user.StrToWStr(content));
  const kova::OutsideRequest request =
      RequestOf(content, false, m_bRenewedSincePlug, m_bTongheRenewing || m_bRenewalBusy);
  const kova::OutsideCheck check = kova::CheckOutsideRequest(request);
  if (check.refusal != OutsideRefusal::kNone) return Refuse(this, type, request.serial, check.refusal);
  tagCertInfo cert;
  std::string code;
  if (!GetDelayCertInfo(&cert, request.serial, &code))
    return Refuse(this, type, request.serial, static_cast<OutsideRefusal>(std::stoi(code)));
  if (!EnsureKeyControl()) return Refuse(this, type, request.serial, OutsideRefusal::kNoKeyControl);
  if (!g_modules.renewAgent) return Refuse(this, type, request.serial, OutsideRefusal::kNoRenewAgent);
  return StartTongheRenewal(type, request.serial, cert, AUTODELAY_EXTEND_OUTSIDE, GetTongheCertDelayUrl(),
                            std::string(), check.end);
}

std::string CMainWnd::TongheCaUpdate(const std::string& type, const std::string& content) {
  CUser user;
  LogEx(L"TongheCaUpdate: " + user.StrToWStr(content));
  const kova::OutsideRequest request =
      RequestOf(content, true, m_bRenewedSincePlug, m_bTongheRenewing || m_bRenewalBusy);
  const kova::OutsideCheck check = kova::CheckOutsideRequest(request);
  if (check.refusal != OutsideRefusal::kNone) return Refuse(this, type, request.serial, check.refusal);
  tagCertInfo cert;
  std::string code;
  if (!GetDelayCertInfo(&cert, request.serial, &code))
    return Refuse(this, type, request.serial, static_cast<OutsideRefusal>(std::stoi(code)));
  if (!EnsureKeyControl()) return Refuse(this, type, request.serial, OutsideRefusal::kNoKeyControl);
  if (!g_modules.renewAgent) return Refuse(this, type, request.serial, OutsideRefusal::kNoRenewAgent);
  const ATL::CTime now = GetServerTime();
  return StartTongheRenewal(type, request.serial, cert, AUTODELAY_UPDATE_OUTSIDE, GetTongheCertUpdateUrl(),
                            GetQueryCodeUrl(), now);
}

std::string CMainWnd::StartTongheRenewal(const std::string& type, const std::string& serial, const tagCertInfo& cert,
                                         int opr_type, const std::string& ra_url, const std::string& tax_url,
                                         const ATL::CTime& when) {
  // Both flags or none: a renewal of this program's own that began since
  // the checks above wins, and the outside program hears that one runs.
  if (m_bTongheRenewing.exchange(true)) {
    return Refuse(this, type, serial, OutsideRefusal::kBusy);
  }
  if (m_bRenewalBusy.exchange(true)) {
    m_bTongheRenewing = false;
    return Refuse(this, type, serial, OutsideRefusal::kBusy);
  }
  const tagCertInfo record = kova::AgentRecordOf(cert);
  m_renewal.Set(cert);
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
    return Refuse(this, type, serial, OutsideRefusal::kBusy);
  }
  return std::string();
}
