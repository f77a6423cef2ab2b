// The renewal object behind IRenewAgent, and its driver of the key control.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IRenewAgent.h"
#include "annotated_mutex.h"

// One attribute of a certificate subject.
struct SubjectItem {
  std::wstring name;
  std::wstring oid;
  std::wstring value;
  std::wstring flag;
};

// Numbers of the key control's symbolic names; -1 for any other name.
int GetKeyControlConstant(const std::string& name);

// Late-bound calls of the key control "PkiAtv.pkiAtvNew" through the caller's
// dispatch driver. A failed call throws as COleDispatchDriver does (a
// COleException*, ended with Delete()); so does a call after the control was
// released from another thread during the run (cancelled between steps).
// Every call holds the gate's lock, so the control is used by one thread at a
// time.
class CpkiAtvNew {
 public:
  struct Gate {
    kova::Mutex mu;
    std::atomic<bool> cancelled{false};
    std::thread::id run_thread GUARDED_BY(mu);  // the thread of the run in progress, else none
  };
  CpkiAtvNew(COleDispatchDriver* driver, Gate* gate) : driver_(driver), gate_(gate) {}

  LONG AtvInit();
  LONG Login(LONG type, const CString& pin);
  LONG GetErrorCode();
  CString SignData(const CString& data, LONG hash, LONG flag);
  // Catches a failed call itself and gives the empty text.
  CString GetP10(const CString& subjectOid, const CString& subjectFlags, const CString& pin, LONG keyAlg, LONG hash,
                 const CString& label);
  LONG ImportEncKeyPair(const CString& label, const CString& pin, LONG alg, const CString& keyPair);
  LONG WriteCert(const CString& label, LONG a, LONG b, const CString& cert);
  LONG Logout();
  LONG Close();

 private:
  void check_cancelled() REQUIRES(gate_->mu);
  COleDispatchDriver* driver_;
  Gate* gate_;
};

// The key takes what the server sent in up to three attempts: a certificate
// under its label, the encryption key pair (`failed` hears each error code).
bool WriteCertWithRetry(CpkiAtvNew& control, const wchar_t* label, const CString& cert);
bool ImportEncKeyPairWithRetry(CpkiAtvNew& control, const CString& pin, const CString& keyPair,
                               const std::function<void(LONG)>& failed);

class CManagerAutoDelay : public IRenewAgent {
 public:
  CManagerAutoDelay();
  ~CManagerAutoDelay() override;

  int SetKeyControl(COleDispatchDriver* control) override;
  int AutoDelay(tagCertInfo certInfo, std::string raUrl, std::string taxUrl, std::string newThreeCode, HWND* notifyWnd,
                AutoDelayOprType oprType, ATL::CTime refTime, std::string subjectText) override;
  int CertRepair(std::string urlSuffix, std::string raUrl, HWND* notifyWnd, AutoDelayOprType oprType) override;
  void SetProgressCallback(AutoDelayProgressFn callback, void* context) override;
  void ReleaseControl() override;

  // Request building (exposed for the module's tests through the same names).
  static std::string UrlEncode(const std::string& bytes);
  static void ToBeijingTime(long long seconds, int* year, int* month, int* day, int* hour, int* minute, int* second);
  static void SplitDn(std::vector<SubjectItem>& out, std::wstring text);
  // The value as an RFC 4514 attribute value.
  static std::wstring EscapeDnValue(const std::wstring& value);
  static void GetXmlElement(const char* doc, const char* name, CString& out);
  // "date-to" of an extension: two years on for an end in January to March,
  // else one; a day the target year lacks rolls back to the month's last.
  static std::string ExtendedEndDate(int ref_year, int month, int day);

 private:
  friend struct RenewAgentTestAccess;

  // Runs
  void NotifyStep(int code, bool result);
  // The serial, when the notice carries one, goes to the window with the post.
  void NotifyNotice(int code, std::unique_ptr<CString> serial = nullptr);
  void ResetState();
  void BeginRun();
  void EndRun();
  // A run of the agent around `body`: its result, or 0 with the exception's
  // result posted when it throws.
  int Run(const std::function<int()>& body);

  // Key login and old certificate
  int LoginKey();
  int FindCertInStore(tagCertInfo certInfo);
  int ReadCertSubject(PCCERT_CONTEXT cert);
  void BuildOldSubject(std::wstring text);
  void SetSubjectItem(const std::wstring& oid, const std::wstring& value);
  void OrderSubject();
  std::wstring GetSubjectItemValue(const std::wstring& oid);
  CString GetP7SignDate(PCCERT_CONTEXT signer, std::string data);
  void GetClientVersion();
  void GetNewCertSerial(CString cert, CString* serial);
  void LogEx(const std::string& text);
  void LogInt(int value);

  // Request
  int GetRequestInfo(tagCertInfo certInfo, std::string& body);
  // The steps of GetRequestInfo, each reporting its own step or failure
  // (false: reported, the request is given up).
  bool LoginForRequest();
  std::string RequestEndDate(const tagCertInfo& certInfo) const;
  bool BuildRequestSubject(tagCertInfo certInfo);
  std::string RequestSerial(long long now, std::mt19937& rng);
  bool SignRequestRandom(CpkiAtvNew& control, const std::string& random, CString* signature);
  bool RequestP10(CpkiAtvNew& control, const std::wstring& subjectOid, const std::wstring& subjectFlags, CString* p10);
  // The old certificate as Base64 without line breaks.
  bool OldSignEntity(std::string* entity);
  CString RequestP7(const std::string& random);
  int GetNewSubjectFromServer();
  int UpdateSubjectExt3(tagCertInfo certInfo);

  // Exchange and writing
  int PostDelayCertToServer(tagCertInfo certInfo, std::string request);
  // The registration server's answer: `request` posted to `url` up to three
  // times, until a reply parses into the certificates. `base64`: the reply is
  // Base64 of UTF-8 text (a renewal), else UTF-8 text (a repair). `refused`
  // sees each reply (ANSI) first and, for a refusal the server names, posts
  // it and says true. 1 with the outputs set and both certificates there;
  // else 0 with the failure posted.
  int PostForCertificates(const std::string& url, const std::string& request, bool base64,
                          const std::function<bool(const std::string&)>& refused, CString& signCert, CString& encCert,
                          CString& keyPair);
  int ParseRaResponse(std::wstring reply, CString& signCert, CString& encCert, CString& keyPair, bool report);
  int WriteCertToKey(CString signCert, CString encCert, CString keyPair);
  int PostCertRepairToServer(std::string suffix, std::string& unused);
  int WriteCertToKeyCertRepair(CString signCert, CString encCert, CString keyPair, bool unused);
  void PostSuccessNotice(const CString& signCert, bool repair);
  // After the exchange: true when a reply was read whose certificates are
  // both there; else the failure is posted (when it has a result of its own).
  bool ReplyHasCertificates(int transfer, bool parsed, const CString& signCert, const CString& encCert);
  // The notice of the run's kind: a renewal, a 404 update or a member update.
  int KindNotice(int renewal, int update404, int member) const;
  // A step of writing into the key failed: its result and its notice; 0.
  int FailWrite(int step, int renewal, int update404, int member);

  // The PIN that GetP10 and ImportEncKeyPair pass: the default one when it
  // opened the session, else empty (the control then uses the session the
  // user's own PIN opened).
  CString SessionPin() const;
  CpkiAtvNew Control() { return CpkiAtvNew(m_pCpkiAtvNew, &gate_); }

  COleDispatchDriver* m_pCpkiAtvNew = nullptr;
  long long m_refTime = 0;
  AutoDelayProgressFn m_pfnProgress = nullptr;
  int m_oprType = 0;
  CString m_strSubject;
  CString m_strSubjectCN;
  std::vector<SubjectItem> m_vecOldSuject;
  std::vector<SubjectItem> m_vecSubject;
  std::atomic<int> m_bLoginKeyResult{0};
  PCCERT_CONTEXT m_pCertContext = nullptr;
  std::string m_url;
  std::string m_taxUrl;
  std::string m_strMember;
  std::string m_strSubjectText;
  HWND* m_pNotifyWnd = nullptr;
  void* m_pProgressContext = nullptr;
  std::string m_strClientVersion;

  std::string default_pin_;
  bool default_pin_session_ = false;
  CpkiAtvNew::Gate gate_;
};
