#include "MoxlaneDlg.h"

#include <objbase.h>

#include <mutex>

#include "Base64.h"
#include "CUser.h"
#include "CertUtil.h"
#include "PinDlg.h"
#include "HttpsClient.h"
#include "KovaMessages.h"
#include "RestClient.h"
#include "ServiceLog.h"
#include "DeviceTables.h"
#include "sof/soapSender.h"


namespace {
// The roots the HTTPS calls trust besides the system's: `SSLRootFile`, a
// PEM file in the program folder.
void LoadTrustedRoots(const std::string& config) {
  char name[MAX_PATH] = {};
  GetPrivateProfileStringA("Common", "SSLRootFile", "", name, sizeof name, config.c_str());
  if (!name[0]) return;
  const std::string path = config.substr(0, config.rfind("\\config\\")) + "\\" + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    SvcLogError("%s not found", path.c_str());
    return;
  }
  std::string pem;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0 && pem.size() < (1u << 20)) pem.append(buf, n);
  CloseHandle(f);
  HttpsClient::SetTrustedRoots(pem);
}

CMoxlaneDlg* g_pMainDlg = nullptr;

void register_templates() {
  static std::once_flag once;
  std::call_once(once, [] {
    host::mfc::DialogTemplate main{L"Solvara",
                                   {{IDC_CERT_LIST, WC_LISTVIEWW, L"", LVS_REPORT, 14, 8, 295, 70},
                                    {IDC_EXPORT_CERT, L"Button", L"导出证书", 0, 57, 93, 50, 14},
                                    {IDC_LOGIN_REQUEST, L"Button", L"登录请求", 0, 123, 93, 50, 14},
                                    {IDC_CONFIRM_CERT, L"Button", L"确定", 0, 189, 93, 50, 14},
                                    {IDCANCEL, L"Button", L"取消", 0, 255, 93, 50, 14}}};
    main.ex_style = WS_EX_APPWINDOW;
    main.cx = 319;
    main.cy = 126;
    main.font_size = 9;
    host::mfc::register_template(IDD_SOLVARA_DIALOG, std::move(main));
    host::mfc::DialogTemplate about{L"关于 Moxlane",
                                    {{-1, L"Static", L"Moxlane，1.0 版", 0}, {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON}}};
    host::mfc::register_template(IDD_ABOUTBOX, std::move(about));
  });
}

// The program's texts are written wide and used in the ANSI code page.
std::string ansi(const wchar_t* text) { return CUser().WStrToStr(text); }

std::string program_dir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  size_t slash = p.rfind('\\');
  return slash == std::string::npos ? p : p.substr(0, slash);
}

// One member of the dialog's compact replies; the values never need escaping.
std::string member(const char* name, const std::string& value) {
  return std::string("\"") + name + "\":\"" + value + "\"";
}
}  // namespace

CMoxlaneDlg::CMoxlaneDlg(CWnd* parent) : CDialog((register_templates(), IDD_SOLVARA_DIALOG), parent) {
  g_nDialogFlow = 0;
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
  g_pMainDlg = this;
}

CMoxlaneDlg::~CMoxlaneDlg() {
  delete m_pPendingContext;
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

BEGIN_MESSAGE_MAP(CMoxlaneDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_NCPAINT()
ON_WM_TIMER()
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_CONFIRM_CERT, &CMoxlaneDlg::OnConfirmCert)
ON_BN_CLICKED(IDC_LOGIN_REQUEST, &CMoxlaneDlg::OnLoginRequest)
ON_BN_CLICKED(IDC_EXPORT_CERT, &CMoxlaneDlg::OnExportCert)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_CERT_LIST, &CMoxlaneDlg::OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_CERT_LIST, &CMoxlaneDlg::OnDblClk)
ON_MESSAGE(WM_SOLVARA_LOGIN_BY_SERVER, &CMoxlaneDlg::OnLoginByServer)
ON_MESSAGE(WM_SOLVARA_SELECT_CERT, &CMoxlaneDlg::OnSelectCertRequest)
END_MESSAGE_MAP()

void CMoxlaneDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CERT_LIST, m_list);
}

BOOL CMoxlaneDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, L"关于 Moxlane(&A)...");
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SvcLogInfo(" CMoxlaneDlg::OnInitDialog");

  if (m_strProgramDir.empty()) m_strProgramDir = program_dir();
  m_thirdInterface.SetProgramDir(m_strProgramDir);
  m_thirdInterface.SetKeyList(&m_keys);
  const std::string config = m_strProgramDir + "\\config\\config.ini";
  if (GetFileAttributesA(config.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SvcLogError("%s not found, start failed!", config.c_str());
    EndDialog(0);
    return TRUE;
  }
  char ssl[100] = {};
  GetPrivateProfileStringA("Common", "SSL", "", ssl, sizeof ssl, config.c_str());
  g_strSSL = ssl;
  solvara::SetRestProgramDir(m_strProgramDir);
  LoadTrustedRoots(config);
  m_nMode = static_cast<int>(GetPrivateProfileIntA("Common", "mode", 1, config.c_str()));
  if (m_nMode == 1) {
    GetDlgItem(IDC_LOGIN_REQUEST)->ShowWindow(SW_HIDE);
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
    GetDlgItem(IDC_EXPORT_CERT)->ShowWindow(SW_HIDE);
  }

  CoInitialize(nullptr);
  std::vector<RegwinEntry> rows;
  ReadRegwinXml(m_strProgramDir + "\\config\\regwin.xml", rows);
  m_keys.SetRegwin(std::move(rows));
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"请选择你用来签名的证书", LVCFMT_LEFT, 1200);
  BOOL started = StartLocalServer();
  CoUninitialize();
  if (!started) {
    EndDialog(0);
    return TRUE;
  }
  GetDlgItem(IDC_CONFIRM_CERT)->EnableWindow(FALSE);
  return TRUE;
}

BOOL CMoxlaneDlg::StartLocalServer() {
  m_pHttpServer = ::StartLocalServer(m_strProgramDir + "\\config\\config.ini", m_hWnd, &m_thirdInterface);
  if (!m_pHttpServer) return FALSE;
  m_bServerStarted = 1;
  return TRUE;
}

void CMoxlaneDlg::OnSysCommand(UINT id, LPARAM l) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CDialog about(IDD_ABOUTBOX, this);
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, l);
}

void CMoxlaneDlg::OnPaint() {
  // Minimised, the icon stands for the window; nothing else is drawn here.
  CDialog::OnPaint();
}

HCURSOR CMoxlaneDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CMoxlaneDlg::OnNcPaint() {
  // In background mode the dialog is never seen at start: its first two
  // frame paints hide it instead.
  if (m_nMode == 1 && m_nHideOnNcPaint > 0) {
    --m_nHideOnNcPaint;
    ShowWindow(SW_HIDE);
    return;
  }
  CDialog::OnNcPaint();
}

void CMoxlaneDlg::OnTimer(UINT_PTR id) {
  if (id == 1 && m_nMode == 1) {
    KillTimer(1);
    ShowWindow(SW_HIDE);
  }
  CDialog::OnTimer(id);
}

void CMoxlaneDlg::OnClose() {
  if (m_nMode == 1) {
    CancelPending();
    return;
  }
  CDialog::OnClose();
}

void CMoxlaneDlg::OnCancel() {
  if (m_nMode == 1) {
    CancelPending();
    return;
  }
  CDialog::OnCancel();
}

void CMoxlaneDlg::OnOK() {
  if (m_nMode == 1) {
    HideSoon();
    return;
  }
  CDialog::OnOK();
}

void CMoxlaneDlg::OnDestroy() {
  if (m_bServerStarted) {
    SvcLogInfo("Server Stopped");
    m_pHttpServer.reset();
  }
  m_bServerStarted = 0;
  ReleaseKeys();
  CDialog::OnDestroy();
}

void CMoxlaneDlg::ReleaseKeys() {
  kova::RecursiveMutexLock g(m_keys.Lock());
  m_keys.ReleaseKeys();
  if (m_list.m_hWnd) m_list.DeleteAllItems();
}

void CMoxlaneDlg::OnItemChanged(NMHDR*, LRESULT* result) {
  m_nSelectedRow = m_list.GetSelectionMark();
  GetDlgItem(IDC_CONFIRM_CERT)->EnableWindow(m_nSelectedRow >= 0);
  *result = 0;
}

void CMoxlaneDlg::OnDblClk(NMHDR*, LRESULT* result) {
  m_nSelectedRow = m_list.GetSelectionMark();
  if (m_nSelectedRow >= 0) OnConfirmCert();
  *result = 0;
}

int CMoxlaneDlg::AddCertRow(CertEntry& e) {
  CertHolder h;
  if (ParseCertificate(e.der.data(), static_cast<DWORD>(e.der.size()), &h.context) != 0) return 0;
  char subject[500] = {};
  DWORD len = sizeof subject;
  if (GetCertSubjectString(h, subject, &len) != 0) subject[0] = 0;
  std::string s = subject;
  size_t cn = s.find("CN=");
  std::string common = cn == std::string::npos ? std::string() : s.substr(cn + 3);
  int sm2 = 0;
  GetCertKeyAlgorithm(h, &sm2);
  e.binding->sm2 = sm2;
  wchar_t issuer[500] = {};
  CertGetNameStringW(h.context, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>("2.5.4.3"), issuer, 500);
  CertFreeCertificateContext(h.context);
  if (std::wstring(issuer).find(L"KOVA_CA") == std::wstring::npos) return 0;
  CUser u;
  std::wstring label =
      std::wstring(sm2 ? L"(SM2/SKF+签名)[" : L"(RSA/SKF+签名)[") + u.StrToWStr(common) + L"]" + u.StrToWStr(s);
  e.row = m_list.InsertItem(m_list.GetItemCount(), label.c_str());
  return 1;
}

size_t CMoxlaneDlg::ListKeyCerts() {
  m_keys.EnumUsbDevices();
  m_keys.LoadKeyCerts();
  for (auto& e : m_keys.Certs())
    if (e.sign) AddCertRow(e);
  return m_keys.Certs().size();
}

void CMoxlaneDlg::TakePending(CClientContext* context) {
  // A newer hand-off replaces the waiting one, which gets no answer.
  delete m_pPendingContext;
  m_pPendingContext = context;
}

int CMoxlaneDlg::SendPendingReply(const std::string& text) {
  if (!m_pPendingContext) return 0;
  std::unique_ptr<CClientContext> context(m_pPendingContext);
  m_pPendingContext = nullptr;
  context->SendResponse(text);
  return 1;
}

void CMoxlaneDlg::Reply(const std::string& text, bool log) {
  if (log) SvcLogInfo("%s", text.c_str());
  SendPendingReply(text);
  HideSoon();
}

void CMoxlaneDlg::CancelPending() {
  Reply("{" + member("resultCode", "1") + "," + member("resultMsg", "user cancelled") + "}", false);
}

LRESULT CMoxlaneDlg::OnLoginByServer(WPARAM w, LPARAM) {
  ShowWindow(SW_SHOW);
  TakePending(reinterpret_cast<CClientContext*>(w));
  OnLoginRequest();
  return 0;
}

LRESULT CMoxlaneDlg::OnSelectCertRequest(WPARAM w, LPARAM) {
  ShowWindow(SW_SHOW);
  TakePending(reinterpret_cast<CClientContext*>(w));
  kova::RecursiveMutexLock g(m_keys.Lock());
  ReleaseKeys();
  GetDlgItem(IDC_LOGIN_REQUEST)->ShowWindow(SW_HIDE);
  GetDlgItem(IDC_EXPORT_CERT)->ShowWindow(SW_HIDE);
  ListKeyCerts();
  return 0;
}

void CMoxlaneDlg::OnLoginRequest() {
  SvcLogInfo("login request");
  kova::RecursiveMutexLock g(m_keys.Lock());
  ReleaseKeys();
  GetDlgItem(IDC_LOGIN_REQUEST)->EnableWindow(FALSE);
  size_t read = ListKeyCerts();
  GetDlgItem(IDC_LOGIN_REQUEST)->EnableWindow(TRUE);
  if (read == 0) Reply("{" + member("resultCode", "1") + "," + member("resultMsg", "No cert found") + "}", true);
}

int CMoxlaneDlg::GetServerRandom() {
  WS1__SOF_USCOREGenRandom request;
  request.len = 8;
  std::string random;
  int status = soapSender::SOF_GenRandom(&request, random);
  if (status == 0) {
    m_strChallenge = random;
    SvcLogInfo("get server random success, len=%d, random=%s", 8, random.c_str());
    return 1;
  }
  SvcLogError("get server random failed, len=%d", 8);
  return 0;
}

void CMoxlaneDlg::OnConfirmCert() {
  m_nSelectedRow = m_list.GetSelectionMark();
  if (m_nSelectedRow < 0) {
    AfxMessageBox(L"请选择您要操作的证书！");
    GetDlgItem(IDC_LOGIN_REQUEST)->EnableWindow(TRUE);
    return;
  }
  kova::RecursiveMutexLock g(m_keys.Lock());
  CertEntry* e = nullptr;
  for (auto& c : m_keys.Certs())
    if (c.row == m_nSelectedRow && c.binding) {
      e = &c;
      break;
    }
  if (!e) return;  // the row's key is gone: nothing to answer with
  g_readUKey = e->binding;
  e->binding->hDev = e->hDev;
  e->binding->hApp = e->hApp;
  e->binding->hCon = e->hCon;
  const std::string serial = SerialTextOf(e->der);
  if (g_nDialogFlow == 2) {
    Reply("{" + member("resultCode", "0") + "," + member("CertID", serial) + "}", true);
    return;
  }
  m_strChallenge.clear();
  if (g_nDialogFlow == 1) {
    m_strChallenge = MakeRandomDigits();
  } else if (!GetServerRandom()) {
    AfxMessageBox(L"从服务器获得随机数失败");
    GetDlgItem(IDC_LOGIN_REQUEST)->EnableWindow(TRUE);
    return;
  }
  // The entry names the page whose request waits here; a locked key is told
  // by the entry itself.
  CPinDlg pin(this, m_pPendingContext ? m_pPendingContext->Origin() : std::string());
  if (pin.DoModal() != IDOK) return;
  const std::string cert = Base64Encode(e->der.data(), e->der.size());
  std::vector<BYTE> bytes(m_strChallenge.begin(), m_strChallenge.end()), input, signature;
  if (KeySign(e, bytes, &input, &signature, nullptr) != 0) {
    SvcLogInfo("对随机数进行签名失败！ 随机数=%s,证书内容=%s", m_strChallenge.c_str(), cert.c_str());
    AfxMessageBox(L"对随机数进行签名失败！");
    return;
  }
  const std::string sign_b64 = Base64Encode(signature.data(), signature.size());
  const std::string text_b64 = Base64Encode(bytes.data(), bytes.size());
  SvcLogInfo("sofRequest.base64EncodeCert=%s", cert.c_str());
  if (g_nDialogFlow == 1) {
    Reply("{" + member("resultCode", "0") + "," + member("Text", text_b64) + "," + member("SignData", sign_b64) + "," +
              member("Cert", cert) + "," + member("CertID", serial) + "}",
          true);
    return;
  }
  SvcLogInfo("soapSender::SOF_VerifySignedData");
  CUser u;
  std::wstring w_cert = u.StrToWStr(cert), w_data = u.StrToWStr(m_strChallenge), w_sign = u.StrToWStr(sign_b64);
  WS1__SOF_USCOREVerifySignedData request;
  request.base64EncodeCert = &w_cert;
  request.inData = &w_data;
  request.signValue = &w_sign;
  int verified = 0;
  int status = soapSender::SOF_VerifySignedData(&request, verified);
  request.base64EncodeCert = request.inData = request.signValue = nullptr;
  if (status == 0 && verified) {
    Reply("{" + member("resultCode", "0") + "," + member("resultMsg", ansi(L"CA认证成功！")) + "}", true);
    return;
  }
  Reply("{" + member("resultCode", "1") + "," + member("resultMsg", ansi(L"CA认证失败！")) + "}", true);
  if (m_nMode != 1) AfxMessageBox(L"CA认证失败！");
}

void CMoxlaneDlg::OnExportCert() {
  if (m_nSelectedRow < 0) {
    AfxMessageBox(L"请先选择证书");
    return;
  }
  std::string text;
  {
    kova::RecursiveMutexLock g(m_keys.Lock());
    for (auto& c : m_keys.Certs())
      if (c.row == m_nSelectedRow && c.binding) {
        g_readUKey = c.binding;
        std::vector<char> buf(c.der.size() * 4 / 3 + 8);
        Base64EncodeRaw(c.der.data(), static_cast<int>(c.der.size()), buf.data());
        text = buf.data();
        break;
      }
  }
  if (text.empty()) return;
  SvcLogInfo("sofRequest.base64EncodeCert=%s", text.c_str());
  CFileDialog dlg(FALSE, ".txt", "1.txt", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR,
                  ansi(L"txt文件(*.txt)|*.txt|所有文件(*.*) |*.*||").c_str(), this);
  dlg.m_ofn.lpstrInitialDir = "d:/";
  if (dlg.DoModal() != IDOK) return;
  CString path = dlg.GetPathName();
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}
