// The system certificate viewer of Cryptui.dll. Programs load the library by
// name and look the viewer up with GetProcAddress ("CryptUIDlgViewCertificateW",
// "CryptUIDlgViewContext"), as they would on Windows; this header gives the
// structure and flags. Not part of <windows.h>, as on Windows.
//
// The viewer is a modal dialog "证书" owned by hwndParent (disabled while it
// is up), on the calling thread, with three pages chosen by the buttons at
// its top: "常规" (what the certificate is for, "颁发给", "颁发者" and
// "有效期从 <date> 到 <date>" in local time), "详细信息" (a list of every
// field: version, serial, algorithms, issuer, validity, subject, public key,
// each extension and the thumbprint; the chosen row's whole value below it)
// and "证书路径" (the chain as the user's "MY", "CA" and "ROOT" stores give
// it, root first, and the certificate's state). "确定", Esc and the close box
// end it. It is drawn on the desktop when there is one and is an automation
// surface (host/ui.h) either way.
#pragma once

#include <windows.h>
#include <wincrypt.h>

struct CRYPTUI_VIEWCERTIFICATE_STRUCTW {
  DWORD dwSize;
  HWND hwndParent;
  DWORD dwFlags;
  LPCWSTR szTitle;
  PCCERT_CONTEXT pCertContext;
  LPCSTR* rgszPurposes;
  DWORD cPurposes;
  union {
    const void* pCryptProviderData;
    HANDLE hWVTStateData;
  };
  BOOL fpCryptProviderDataTrustedUsage;
  DWORD idxSigner;
  DWORD idxCert;
  BOOL fCounterSigner;
  DWORD idxCounterSigner;
  DWORD cStores;
  HCERTSTORE* rghStores;
  DWORD cPropSheetPages;
  void* rgPropSheetPages;
  DWORD nStartPage;
};
using PCRYPTUI_VIEWCERTIFICATE_STRUCTW = CRYPTUI_VIEWCERTIFICATE_STRUCTW*;
using PCCRYPTUI_VIEWCERTIFICATE_STRUCTW = const CRYPTUI_VIEWCERTIFICATE_STRUCTW*;

// dwFlags of the viewer (those without a page or a button here are accepted and change nothing).
#define CRYPTUI_HIDE_HIERARCHYPAGE 0x00000001
#define CRYPTUI_HIDE_DETAILPAGE 0x00000002
#define CRYPTUI_DISABLE_EDITPROPERTIES 0x00000004
#define CRYPTUI_ENABLE_EDITPROPERTIES 0x00000008
#define CRYPTUI_DISABLE_ADDTOSTORE 0x00000010
#define CRYPTUI_ENABLE_ADDTOSTORE 0x00000020

// The context kinds of CryptUIDlgViewContext.
#define CERT_STORE_CERTIFICATE_CONTEXT 1
#define CERT_STORE_CRL_CONTEXT 2
#define CERT_STORE_CTL_CONTEXT 3

// Shows the certificate until the user closes the viewer. FALSE with
// ERROR_INVALID_PARAMETER for a missing structure, a wrong dwSize or no
// certificate; *properties_changed (when given) is FALSE, since nothing is
// edited here.
BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW info, BOOL* properties_changed);
// The same for a certificate context (kind CERT_STORE_CERTIFICATE_CONTEXT);
// other kinds answer FALSE with ERROR_NOT_SUPPORTED.
BOOL CryptUIDlgViewContext(DWORD context_type, const void* context, HWND owner, LPCWSTR title, DWORD flags,
                           void* reserved);
