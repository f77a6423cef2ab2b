#include "Cert.h"

#include <cwchar>
#include <cwctype>

#include "CertName.h"
#include "afxcmn.h"

namespace {

// The system's code for an operation the user cancelled.
constexpr int kErrorCancelled = 1223;

// The issuers whose certificates the tool lists, by the two issuer tests.
const wchar_t* const kKovaIssuers[] = {L"KOVA_CA", L"KOVA_CA_TEST", L"TAVO_RSA", L"TAVO_CA_RSA"};
const wchar_t* const kKovaCaCaIssuers[] = {L"KOVA_CA", L"CFCA_CA", L"TAVO_RSA", L"TAVO_CA_RSA"};

template <size_t N>
bool contains_any(const std::wstring& text, const wchar_t* const (&names)[N]) {
  for (const wchar_t* n : names)
    if (text.find(n) != std::wstring::npos) return true;
  return false;
}

// The name as X.500 text; false when it cannot be converted.
bool name_text(const CERT_NAME_BLOB& name, std::wstring* out) {
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, nullptr, 0);
  if (n == 0) return false;
  std::wstring buf(n, L'\0');
  n = CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, &buf[0], n);
  if (n == 0) return false;
  buf.resize(n - 1);
  *out = buf;
  return true;
}

ULONGLONG ticks(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

int win32_error() {
  DWORD e = GetLastError();
  return e ? static_cast<int>(e) : static_cast<int>(ERROR_INVALID_DATA);
}

// The list of dialog 201: what the template's controls hold.
CListCtrl& list_of(HWND dlg, CListCtrl& list) {
  list.m_hWnd = ::GetDlgItem(dlg, IDC_CERT_LIST);
  return list;
}

}  // namespace

void RegisterCipherDeskResources() {
  host::mfc::DialogTemplate t;
  t.caption = L"选择证书";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.cx = 269;
  t.cy = 199;
  t.font_size = 10;
  t.items = {
      {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP, 93, 172, 50, 14},
      {IDCANCEL, L"Button", L"取消", BS_PUSHBUTTON | WS_TABSTOP, 152, 172, 50, 14},
      {IDC_CERT_LIST, L"SysListView32", L"", LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, 6,
       40, 253, 127},
      {IDC_VIEW_CERT, L"Button", L"查看证书", BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP, 210, 172, 50, 14},
      {IDC_PROMPT, L"Static", L"请选择要使用的数字证书", 0, 7, 9, 251, 21},
  };
  host::mfc::register_template(IDD_CERT_SELECT, t);
}

CCertSelDlg::CCertSelDlg() {
  m_hCryptui = LoadLibraryW(L"Cryptui.dll");
  if (m_hCryptui)
    m_pfnView = reinterpret_cast<PFN_VIEW_CERTIFICATE>(
        reinterpret_cast<void*>(GetProcAddress(m_hCryptui, "CryptUIDlgViewCertificateW")));
}

CCertSelDlg::~CCertSelDlg() {
  for (PCCERT_CONTEXT c : m_contexts) CertFreeCertificateContext(c);
  if (m_hCryptui) FreeLibrary(m_hCryptui);
}

void CCertSelDlg::AddCert(PCCERT_CONTEXT cert, const CertRow& row) {
  m_contexts.push_back(cert);
  m_rows.push_back(row);
}

PCCERT_CONTEXT CCertSelDlg::Selected() const {
  if (m_nSelected < 0 || static_cast<size_t>(m_nSelected) >= m_contexts.size()) return nullptr;
  return m_contexts[static_cast<size_t>(m_nSelected)];
}

int CCertSelDlg::RowImage(size_t row) const { return row < m_rows.size() && !m_rows[row].outsideValidity ? 1 : 0; }

LRESULT CCertSelDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CListCtrl list;
  list_of(m_hWnd, list);
  list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list.InsertColumn(0, L"颁发给", LVCFMT_LEFT, 200);
  list.InsertColumn(1, L"颁发者", LVCFMT_LEFT, 120);
  list.InsertColumn(2, L"截止日期", LVCFMT_LEFT, 120);
  // 16 x 16 icons: index 0 outside validity, 1 valid.
  HINSTANCE self = GetModuleHandleW(nullptr);
  m_imageList.Create(16, 16, ILC_COLOR24, 2, 1);
  m_imageList.Add(LoadIconW(self, MAKEINTRESOURCEW(IDI_CERT_INVALID)));
  m_imageList.Add(LoadIconW(self, MAKEINTRESOURCEW(IDI_CERT_VALID)));
  list.SetImageList(&m_imageList, LVSIL_SMALL);
  for (size_t i = 0; i < m_rows.size(); ++i) {
    int item = list.InsertItem(static_cast<int>(i), m_rows[i].issuedTo.c_str(), RowImage(i));
    list.SetItemText(item, 1, m_rows[i].issuer.c_str());
    list.SetItemText(item, 2, m_rows[i].expiry.c_str());
  }
  list.m_hWnd = nullptr;
  // Nothing is chosen yet, so there is nothing to view.
  ::EnableWindow(GetDlgItem(IDC_VIEW_CERT), FALSE);
  if (!m_strPrompt.empty()) SetDlgItemText(IDC_PROMPT, m_strPrompt.c_str());
  return TRUE;
}

int CCertSelDlg::SelectedItem() const {
  CListCtrl list;
  int item = list_of(m_hWnd, list).GetNextItem(-1, LVNI_SELECTED);
  list.m_hWnd = nullptr;
  return item;
}

LRESULT CCertSelDlg::OnClickedOK(WORD, WORD, HWND, BOOL&) {
  int item = SelectedItem();
  if (item < 0 || static_cast<size_t>(item) >= m_contexts.size()) {
    MessageBox(L"请先选择一个证书！", L"提示", MB_OK);
    return 0;
  }
  m_nSelected = item;
  EndDialog(IDOK);
  return 0;
}

LRESULT CCertSelDlg::OnClickedCancel(WORD, WORD, HWND, BOOL&) {
  m_nSelected = -1;
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CCertSelDlg::OnClickedView(WORD, WORD, HWND, BOOL&) {
  int item = SelectedItem();
  if (item < 0 || static_cast<size_t>(item) >= m_contexts.size() || !m_pfnView) return 0;
  CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
  view.dwSize = sizeof view;
  view.hwndParent = m_hWnd;
  view.dwFlags = CRYPTUI_DISABLE_ADDTOSTORE;
  view.pCertContext = m_contexts[static_cast<size_t>(item)];
  BOOL changed = FALSE;
  m_pfnView(&view, &changed);
  return 0;
}

LRESULT CCertSelDlg::OnClickList(int, LPNMHDR, BOOL&) {
  ::EnableWindow(GetDlgItem(IDC_VIEW_CERT), SelectedItem() >= 0);
  return 0;
}

LRESULT CCertSelDlg::OnDblClickList(int, LPNMHDR, BOOL& handled) { return OnClickedOK(BN_CLICKED, IDOK, nullptr, handled); }

PCCERT_CONTEXT CCert::SelectCert(int* err, int bSig, int bKovaCert, int bKOVACACACert, const std::wstring& prompt) {
  CCertSelDlg dlg;
  int rc = FillCertList(dlg, bSig, bKovaCert, bKOVACACACert);
  if (rc != 0) {
    m_nErrorCode = rc;
    return nullptr;
  }
  if (!prompt.empty()) dlg.SetPrompt(prompt);
  // Owned by the thread's active window; CipherDesk has no window of its own.
  INT_PTR result = dlg.DoModal(nullptr);
  if (result == IDOK && dlg.Selected()) return CertDuplicateCertificateContext(dlg.Selected());
  if (err) *err = -9;
  m_nErrorCode = kErrorCancelled;
  return nullptr;
}

int CCert::FillCertList(CCertSelDlg& dlg, int bSig, int bKovaCert, int bKOVACACACert) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (!store) return win32_error();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  int result = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c)) {
    BYTE usage = 0;
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, &usage, 1)) {
      const BYTE wanted = bSig ? CERT_DIGITAL_SIGNATURE_KEY_USAGE
                               : (CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE);
      if (!(usage & wanted)) continue;
    }
    std::wstring subject, issuer;
    if (!name_text(c->pCertInfo->Subject, &subject)) {
      result = win32_error();
      CertFreeCertificateContext(c);
      break;
    }
    CertRow row;
    row.issuedTo = CertGetCN(CString(subject.c_str())).GetString();
    if (row.issuedTo.empty()) continue;
    if (!name_text(c->pCertInfo->Issuer, &issuer)) {
      result = win32_error();
      CertFreeCertificateContext(c);
      break;
    }
    row.issuer = CertGetCN(CString(issuer.c_str())).GetString();
    std::wstring upper = row.issuer;
    for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
    if (bKovaCert && !contains_any(upper, kKovaIssuers)) continue;
    if (bKOVACACACert && !contains_any(upper, kKovaCaCaIssuers)) continue;
    SYSTEMTIME end{};
    FileTimeToSystemTime(&c->pCertInfo->NotAfter, &end);
    wchar_t expiry[32];
    std::swprintf(expiry, 32, L"%d-%d-%d", end.wYear, end.wMonth, end.wDay);
    row.expiry = expiry;
    row.outsideValidity = ticks(now) < ticks(c->pCertInfo->NotBefore) || ticks(now) > ticks(c->pCertInfo->NotAfter);
    dlg.AddCert(CertDuplicateCertificateContext(c), row);
  }
  CertCloseStore(store, 0);
  return result;
}
