// The pop-up messages of the certificate authority: one push query at a time
// on the main window's push thread, the toasts on a thread of their own.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "JsonReply.h"
#include "tagCertInfo.h"

class IPageHost;

// The request texts of one pass, each member a wide text, in the order sent.
struct MsgRequestCert {
  std::wstring name, certsn, certstartdate, certenddate, certou, certs, certl, certalg, certg, cert31, cert1111,
      cert26, keypidvid;
};
struct MsgRequestSystem {
  std::wstring sysver, systype, iever;
};
struct MsgRequestArea {
  std::wstring sheng, shi, qu;
};

class CPopMsgManager {
 public:
  explicit CPopMsgManager(IPageHost* owner);
  ~CPopMsgManager();
  CPopMsgManager(const CPopMsgManager&) = delete;
  CPopMsgManager& operator=(const CPopMsgManager&) = delete;

  // One pass; true when toasts are being shown.
  bool PushMessages();
  bool QueryMessages(std::vector<std::string>* ids);
  bool QueryMessageBodies(const std::vector<std::string>& ids, std::vector<PopMsgInfo>* msgs);
  // The JSON request of a pass, in the ANSI code page.
  std::string GetMsgRequest();
  bool IsBusy() const { return m_bBusy; }

  void LogEx(const std::wstring& text);
  void LogInt(int value);
  void LogStr(const std::string& text);

  // The pieces of the request, for the tests.
  static void FillCertPart(const tagCertInfo& cert, MsgRequestCert* out);
  static void SplitArea(const CString& area, std::wstring* province, std::wstring* city);
  static void FillSystemInfo(const std::string& os_text, const std::string& ie_text, MsgRequestSystem* out);
  static std::wstring BuildRequestJson(const MsgRequestCert& cert, const MsgRequestSystem& system,
                                       const MsgRequestArea& area, const std::wstring& version);
  static std::string BuildBodiesRequest(const std::vector<std::string>& ids);
  static std::wstring FormatCertDate(const ATL::CTime& t);

 private:
  static DWORD WINAPI PopUpThreadProc(LPVOID param);
  void ShowPopUps();
  void ReadAreaFallback(std::wstring* sheng, std::wstring* shi);
  // Waits up to `ms` for the manager's end; true when it came.
  bool WaitEnd(DWORD ms);

  HANDLE m_hPopUpThread = nullptr;
  CString m_issuer;
  IPageHost* m_pOwner;
  std::string m_queryUrl, m_bodiesUrl;
  std::atomic<bool> m_bBusy{false};
  std::vector<PopMsgInfo> m_msgs;
  // Set by the destructor: the toast on screen is closed and no other follows.
  HANDLE m_hEnd = nullptr;
  std::atomic<HWND> m_hToast{nullptr};
};
