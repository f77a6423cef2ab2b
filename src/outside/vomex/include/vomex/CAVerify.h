// The Vomex verification control "Vomex.CAVerify.1": its dual interface in
// table order and its class. Method N of the interface sits at table slot
// 6 + N; the reserved slots answer E_NOTIMPL.
#pragma once

#include <objbase.h>

// {6D0B2A51-93C4-4E0B-8C1F-2E7A5B9D3C11}
inline constexpr IID IID_ICAVerify = {0x6D0B2A51, 0x93C4, 0x4E0B, {0x8C, 0x1F, 0x2E, 0x7A, 0x5B, 0x9D, 0x3C, 0x11}};
// {6D0B2A51-93C4-4E0B-8C1F-2E7A5B9D3C12}
inline constexpr CLSID CLSID_CAVerify = {0x6D0B2A51, 0x93C4, 0x4E0B, {0x8C, 0x1F, 0x2E, 0x7A, 0x5B, 0x9D, 0x3C, 0x12}};
#define VOMEX_CAVERIFY_PROGID L"Vomex.CAVerify.1"

// Verification failures (the "result" out parameters).
enum VomexVerifyResult : ULONG {
  VOMEX_E_BAD_SIGNATURE = 0xE0000030,  // the signature does not match the data and certificate
  VOMEX_E_BAD_SIGNED_DATA = 0xE0000031,  // not PKCS #7 signed data with one signer
};

struct ICAVerify : IDispatch {
  STDMETHOD(Reserved1)() = 0;
  // 2: checks a signature of CASign's method 1 over the text's ANSI bytes
  // with the signer's certificate (Base64 DER, CASign's method 4); `mode` 1
  // for a text, 2 for a file's content. *result 0 when valid.
  STDMETHOD(VerifySignedData)(BSTR data, BSTR certificate, BSTR signature, LONG mode, LONG* result) = 0;
  // 3: checks attached PKCS #7 signed data (Base64) with its enclosed signer
  // certificate; *result 0 when valid. The chain is not looked at.
  STDMETHOD(VerifySignedDataP7)(BSTR signed_data, LONG* result) = 0;
  // 4 and 5: the content (as text) and the signer certificate (Base64 DER)
  // of the last PKCS #7 signed data that verified.
  STDMETHOD(GetP7Content)(BSTR* value) = 0;
  STDMETHOD(GetP7SignCert)(BSTR* value) = 0;
  STDMETHOD(Reserved6)() = 0;
  STDMETHOD(Reserved7)() = 0;
  // 8: 1 shows failures in a message box (the default), 0 keeps quiet.
  STDMETHOD(SetShowMessage)(LONG show) = 0;
};
