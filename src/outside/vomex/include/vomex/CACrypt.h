// The Vomex encryption control "Vomex.CACrypt.1": its dual interface in
// table order and its class. Method N sits at table slot 6 + N; the reserved
// slots answer E_NOTIMPL.
//
// Texts and files are enveloped as PKCS #7 EnvelopedData (RSA key transport
// to the recipient certificate, AES-256-CBC); an encrypted text is the Base64
// of its DER, an encrypted file the DER itself, so `openssl smime` or
// `openssl cms` reads both. Decryption opens the content key on the plugged
// key that holds the recipient certificate, after the user's PIN.
#pragma once

#include <objbase.h>

// {6D0B2A51-93C4-4E0B-8C1F-2E7A5B9D3C21}
inline constexpr IID IID_ICACrypt = {0x6D0B2A51, 0x93C4, 0x4E0B, {0x8C, 0x1F, 0x2E, 0x7A, 0x5B, 0x9D, 0x3C, 0x21}};
// {6D0B2A51-93C4-4E0B-8C1F-2E7A5B9D3C22}
inline constexpr CLSID CLSID_CACrypt = {0x6D0B2A51, 0x93C4, 0x4E0B, {0x8C, 0x1F, 0x2E, 0x7A, 0x5B, 0x9D, 0x3C, 0x22}};
#define VOMEX_CACRYPT_PROGID L"Vomex.CACrypt.1"

// Encryption failures, besides those of CASign.h (no key, cancelled, file).
enum VomexCryptResult : ULONG {
  VOMEX_E_NO_ENC_CERT = 0xE0000040,     // no recipient certificate set
  VOMEX_E_BAD_ENVELOPE = 0xE0000041,    // not enveloped data, or not for this certificate
  VOMEX_E_NO_KEY_FOR_CERT = 0xE0000042, // no plugged key holds the recipient certificate
};

#define VOMEX_CRYPT_RESERVED(n) STDMETHOD(Reserved##n)() = 0

struct ICACrypt : IDispatch {
  // 1: envelopes the file `source` into `destination`; *result 0 when done.
  STDMETHOD(EncryptFile)(BSTR source, BSTR destination, LONG* result) = 0;
  // 2: the recipient (and, for decryption, the key's) certificate, Base64 DER.
  STDMETHOD(SetEncCert)(BSTR certificate) = 0;
  // 3: opens the enveloped file `source` into `destination`; *result 0 when done.
  STDMETHOD(DecryptFile)(BSTR source, BSTR destination, LONG* result) = 0;
  VOMEX_CRYPT_RESERVED(4);
  VOMEX_CRYPT_RESERVED(5);
  VOMEX_CRYPT_RESERVED(6);
  VOMEX_CRYPT_RESERVED(7);
  VOMEX_CRYPT_RESERVED(8);
  VOMEX_CRYPT_RESERVED(9);
  // 10: envelopes the text's ANSI bytes; the result is read with method 12.
  STDMETHOD(EncryptString)(BSTR text, LONG* result) = 0;
  // 11: opens an encrypted text of method 10; the text is read with method 13.
  STDMETHOD(DecryptString)(BSTR encrypted, LONG* result) = 0;
  STDMETHOD(GetEncryptedString)(BSTR* value) = 0;
  STDMETHOD(GetDecryptedString)(BSTR* value) = 0;
  VOMEX_CRYPT_RESERVED(14);
  VOMEX_CRYPT_RESERVED(15);
  VOMEX_CRYPT_RESERVED(16);
  VOMEX_CRYPT_RESERVED(17);
  // 18: 1 shows failures in a message box (the default), 0 keeps quiet.
  STDMETHOD(SetShowMessage)(LONG show) = 0;
};
