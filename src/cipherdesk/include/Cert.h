// The certificate choice: CCert lists the user's "MY" certificates that can
// encrypt (or sign) and were issued by the authorities the suite serves, and
// runs CCertSelDlg (dialog resource 201) for the user to pick one.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include <afxcmn.h>
#include <atlbase.h>
#include <cryptuiapi.h>

#include "resource.h"

// The system certificate viewer of Cryptui.dll, looked up by name.
using PFN_VIEW_CERTIFICATE = BOOL (*)(const CRYPTUI_VIEWCERTIFICATE_STRUCTW*, BOOL*);

struct CertRow {
  std::wstring issuedTo;
  std::wstring issuer;
  std::wstring expiry;    // "%d-%d-%d" of the stored end of validity
  int outsideValidity;    // 1: expired or not yet valid
};

class CCertSelDlg : public CAxDialogImpl<CCertSelDlg> {
 public:
  enum { IDD = IDD_CERT_SELECT };

  CCertSelDlg();
  ~CCertSelDlg() override;
  CCertSelDlg(const CCertSelDlg&) = delete;
  CCertSelDlg& operator=(const CCertSelDlg&) = delete;

  // Takes over a duplicate of the context.
  void AddCert(PCCERT_CONTEXT cert, const CertRow& row);
  void SetPrompt(const std::wstring& prompt) { m_strPrompt = prompt; }
  PCCERT_CONTEXT Selected() const;
  const std::vector<CertRow>& Rows() const { return m_rows; }
  // The image each row shows: 1 valid now, 0 outside its validity (icon
  // resources 130 and 129 of the list's image list).
  int RowImage(size_t row) const;

  int m_nSelected = -1;

  BEGIN_MSG_MAP(CCertSelDlg)
  MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
  COMMAND_HANDLER(IDOK, BN_CLICKED, OnClickedOK)
  COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnClickedCancel)
  COMMAND_HANDLER(IDC_VIEW_CERT, BN_CLICKED, OnClickedView)
  NOTIFY_HANDLER(IDC_CERT_LIST, NM_CLICK, OnClickList)
  NOTIFY_HANDLER(IDC_CERT_LIST, NM_DBLCLK, OnDblClickList)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnClickedOK(WORD, WORD, HWND, BOOL& handled);
  LRESULT OnClickedCancel(WORD, WORD, HWND, BOOL& handled);
  LRESULT OnClickedView(WORD, WORD, HWND, BOOL& handled);
  LRESULT OnClickList(int, LPNMHDR, BOOL& handled);
  LRESULT OnDblClickList(int, LPNMHDR, BOOL& handled);
  int SelectedItem() const;

  std::vector<CertRow> m_rows;
  std::vector<PCCERT_CONTEXT> m_contexts;
  CImageList m_imageList;  // small icons of the list: 0 outside validity, 1 valid
  std::wstring m_strPrompt;
  HMODULE m_hCryptui = nullptr;
  PFN_VIEW_CERTIFICATE m_pfnView = nullptr;
};

class CCert {
 public:
  // The chosen certificate (a duplicate the caller frees) or null; a cancel
  // sets *err to -9. A failed listing leaves *err as it was.
  PCCERT_CONTEXT SelectCert(int* err, int bSig, int bKovaCert, int bKOVACACACert, const std::wstring& prompt);
  // 0 or the Win32 error of the listing.
  int FillCertList(CCertSelDlg& dlg, int bSig, int bKovaCert, int bKOVACACACert);
  int m_nErrorCode = 0;
};

// The dialog resources of the program.
void RegisterCipherDeskResources();
