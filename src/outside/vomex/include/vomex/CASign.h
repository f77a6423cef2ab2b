// The Vomex certificate signing control "Vomex.CASign.1": its dual interface
// in table order, its class, and its result codes.
//
// Callers reach the functions through the table by position (0-2 IUnknown,
// 3-6 IDispatch, then the order below), so the order of the declarations is
// the interface; the reserved slots answer E_NOTIMPL.
#pragma once

#include <objbase.h>

// {FA01888E-D038-4772-95CF-2D9E26AE2329}
inline constexpr IID IID_ICASign = {0xFA01888E, 0xD038, 0x4772, {0x95, 0xCF, 0x2D, 0x9E, 0x26, 0xAE, 0x23, 0x29}};
// {3884D5ED-0A7A-4557-BC12-30225C5DA7A2}
inline constexpr CLSID CLSID_CASign = {0x3884D5ED, 0x0A7A, 0x4557, {0xBC, 0x12, 0x30, 0x22, 0x5C, 0x5D, 0xA7, 0xA2}};
#define VOMEX_CASIGN_PROGID L"Vomex.CASign.1"

// Result codes (the "result" out parameters and GetLastErrorCode). Failures of
// the key itself come back as the key's SKF code (SAR_PIN_LOCKED ...).
enum VomexResult : ULONG {
  VOMEX_OK = 0,
  VOMEX_E_CERT_FORMAT = 0xE0000013,
  VOMEX_E_MEMORY = 0xE0000014,
  VOMEX_E_OPEN_FILE = 0xE0000015,
  VOMEX_E_FILE_FORMAT = 0xE0000016,
  VOMEX_E_NO_KEY = 0xE0000017,
  VOMEX_E_NO_FILE_PATH = 0xE0000019,
  VOMEX_E_PARAM_TYPE = 0xE0000020,
  VOMEX_E_NO_CERT_MATCHED = 0xE0000021,
  VOMEX_E_INVALID_PIN = 0xE0000022,
  VOMEX_E_HASH = 0xE0000025,
  VOMEX_E_NO_CERT = 0xE0010000,
  VOMEX_E_CANCELLED = 0x8010006E,
};

// Signing modes of SignData.
#define VOMEX_SIGN_TEXT 1
#define VOMEX_SIGN_FILE 2

struct ICASign : IDispatch {
  // 7: signs the ANSI bytes of `data`; mode 1 for a text, 2 for the content
  // of a file (signed the same way); *result 0 when signed.
  STDMETHOD(SignData)(BSTR data, LONG mode, LONG* result) = 0;
  // 8: the last signature: Base64 of the PKCS #1 block (RSA) or of r||s,
  // 32 bytes each (SM2); after SignDataP7, the Base64 PKCS #7 SignedData.
  STDMETHOD(GetSignature)(BSTR* value) = 0;
  // 9: an attached PKCS #7 SignedData of the text's ANSI bytes.
  STDMETHOD(SignDataP7)(BSTR data, LONG* result) = 0;
  // 10: the signer's certificate, Base64 DER.
  STDMETHOD(GetSignCert)(BSTR* value) = 0;
  // 11: signs with the key whose signing certificate is this one (Base64
  // DER); an empty text lets the control choose again.
  STDMETHOD(SetSignCert)(BSTR certificate) = 0;
  // 12: the signed bytes, Base64.
  STDMETHOD(GetSignText)(BSTR* value) = 0;
  STDMETHOD(Reserved13)() = 0;
  STDMETHOD(Reserved14)() = 0;
  STDMETHOD(Reserved15)() = 0;
  STDMETHOD(Reserved16)() = 0;
  STDMETHOD(Reserved17)() = 0;
  STDMETHOD(Reserved18)() = 0;
  // 19: 1 shows failures in a message box (the default), 0 keeps quiet.
  STDMETHOD(SetShowMessage)(LONG show) = 0;
  // 20: like SetSignCert, by the certificate's SHA-1 thumbprint (hex).
  STDMETHOD(SetSignCertThumbprint)(BSTR thumbprint) = 0;
  // 21: forgets the results and the last error, for a caller recovering
  // from a failed call.
  STDMETHOD(ClearState)() = 0;
  STDMETHOD(Reserved22)() = 0;
  STDMETHOD(Reserved23)() = 0;
  STDMETHOD(Reserved24)() = 0;
  STDMETHOD(Reserved25)() = 0;
  STDMETHOD(Reserved26)() = 0;
  STDMETHOD(Reserved27)() = 0;
  // 28: 1 signs with the USB key (the only signer this control has).
  STDMETHOD(SetUseKey)(LONG use_key) = 0;
  STDMETHOD(Reserved29)() = 0;
  // 30: the code of the last failure, 0 after a success.
  STDMETHOD(GetLastErrorCode)(LONG* code) = 0;
};
