// Solvara's main dialog: reads the configuration, runs the local HTTP
// server, owns the certificates of the inserted keys and lets the user pick
// one when a web page asks. In background mode it is a hidden tool window
// that shows itself only while a request waits for the user.
#pragma once

#include <afxcmn.h>
#include <afxdialogex.h>
#include <afxdlgs.h>

#include <memory>
#include <string>

#include "HttpServer.h"
#include "KeyList.h"
#include "ThirdInterface.h"

#define IDD_SOLVARA_DIALOG 102
#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDM_ABOUTBOX 0x0010
#define IDC_EXPORT_CERT 1002
#define IDC_CONFIRM_CERT 1006
#define IDC_CERT_LIST 1008
#define IDC_LOGIN_REQUEST 1010

// The REST transport mode read from the configuration at start.
extern std::string g_strSSL;

class CMoxlaneDlg : public CDialog {
 public:
  explicit CMoxlaneDlg(CWnd* parent = nullptr);
  ~CMoxlaneDlg() override;
  // The folder the configuration is read from; the running program's folder
  // unless set before the dialog opens.
  void SetProgramDir(const std::string& dir) { m_strProgramDir = dir; }

  // Answers the request waiting for the user; 1 sent, 0 none was waiting.
  int SendPendingReply(const std::string& text);
  int GetServerRandom();

  CKeyList m_keys;
  CListCtrl m_list;
  CThirdInterface m_thirdInterface;
  std::unique_ptr<CHttpServer> m_pHttpServer;
  int m_bServerStarted = 0;
  std::string m_strChallenge;
  CClientContext* m_pPendingContext = nullptr;
  int m_nSelectedRow = -1;
  int m_nMode = 1;
  HICON m_hIcon = nullptr;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void OnSysCommand(UINT id, LPARAM l);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnNcPaint();
  void OnTimer(UINT_PTR id);
  void OnClose();
  void OnDestroy();
  void OnConfirmCert();
  void OnLoginRequest();
  void OnExportCert();
  void OnItemChanged(NMHDR* nm, LRESULT* result);
  void OnDblClk(NMHDR* nm, LRESULT* result);
  LRESULT OnLoginByServer(WPARAM w, LPARAM l);
  LRESULT OnSelectCertRequest(WPARAM w, LPARAM l);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL StartLocalServer();
  void ReleaseKeys();
  // Enumerates and loads the keys and gives each accepted signing
  // certificate a row; the number of certificates read.
  size_t ListKeyCerts() REQUIRES(m_keys.Lock());
  int AddCertRow(CertEntry& e);
  void TakePending(CClientContext* context);
  void Reply(const std::string& text, bool log);
  void CancelPending();
  void HideSoon() { SetTimer(1, 100, nullptr); }
  int m_nHideOnNcPaint = 2;
  std::string m_strProgramDir;
};
