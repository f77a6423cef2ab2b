// The key control "PkiAtv.pkiAtvNew": a late-bound (IDispatch only) control
// over the plugged key's SKF library. Its calls by DISPID, as the renewal
// module makes them through COleDispatchDriver::InvokeHelper:
//
//   41 AtvInit()                       long: 0 ready (first key whose container holds a signing
//                                      certificate), else an SKF code
//   33 Login(long type, BSTR pin)      long: 1 logged in, 0 not (the reason in ErrorCode); an empty
//                                      PIN asks the user in the control's PIN dialog
//   20 ErrorCode (property get)        long: the code of the last failure, 0 after a success
//   10 SignData(BSTR data, long hash, long flag)
//                                      BSTR: Base64 signature of the data's ANSI bytes with the
//                                      key's signing key (SM2: SM3 with the signer's Z value, r||s
//                                      of 32 bytes each; RSA: PKCS #1 v1.5 over SHA-1 for hash
//                                      32772, SHA-256 otherwise); empty on failure
//   65 GetP10(BSTR subjectOid, BSTR subjectFlags, BSTR pin, long keyAlg, long hash, BSTR label)
//                                      BSTR: Base64 DER of a PKCS #10 request for a new key pair of
//                                      the key's own kind (SM2 or RSA-2048), made in a pending
//                                      container; subject "oid=value,..." with RFC 4514 escapes,
//                                      flags "oid=0|2|3" (UTF8String, PrintableString, IA5String);
//                                      signed with SM2-with-SM3 or SHA-256 with RSA; empty on failure
//   68 ImportEncKeyPair(BSTR label, BSTR pin, long alg, BSTR envelope)
//                                      long: 0 imported into the pending container, else an SKF code
//   67 WriteCert(BSTR label, long 1, long 2, BSTR certificate)
//                                      long: 1 written, else 0; "LAB_USERCERT_SIG" stages the new
//                                      signing certificate (it must certify the pending key),
//                                      "LAB_USERCERT_ENC" then writes both into the key at once:
//                                      the container's record is replaced, read back and checked,
//                                      and restored when the check fails
//   35 Logout()                        ends the PIN session
//   42 Close()                         drops a pending container and lets go of the key
//
// An empty PIN argument of GetP10 and ImportEncKeyPair uses the session that
// Login opened; a PIN given while logged in is not verified again, so that no
// try of the key's PIN is spent on it.
//
// The enveloped encryption key pair (Base64), as the registration server sends it:
//   SM2: the GM/T 0016 ENVELOPEDKEYBLOB, byte-packed, its ECCCIPHERBLOB holding
//        CipherLen bytes (the 16-byte SM4 key, SM2-encrypted to the new signing
//        key), the private key SM4-ECB-enciphered in cbEncryptedPriKey.
//   RSA: "KRSA", then little-endian ULONG symmetric algorithm (SGD_SM4_ECB),
//        ULONG n and n bytes of the session key RSA-encrypted (PKCS #1 v1.5) to
//        the new signing key, ULONG m and m bytes of the RSAPRIVATEKEYBLOB
//        enciphered with it (SM4-ECB, no padding).
#pragma once

#include <objbase.h>

// {6C0E6D1B-7F5A-4B63-9E22-3A1F0C5B8D41}
inline constexpr CLSID CLSID_PkiAtvNew = {0x6C0E6D1B, 0x7F5A, 0x4B63, {0x9E, 0x22, 0x3A, 0x1F, 0x0C, 0x5B, 0x8D, 0x41}};
#define PKIATV_PROGID L"PkiAtv.pkiAtvNew"

enum PkiAtvDispid : DISPID {
  PKIATV_DISPID_SIGNDATA = 10,
  PKIATV_DISPID_ERRORCODE = 20,
  PKIATV_DISPID_LOGIN = 33,
  PKIATV_DISPID_LOGOUT = 35,
  PKIATV_DISPID_ATVINIT = 41,
  PKIATV_DISPID_CLOSE = 42,
  PKIATV_DISPID_GETP10 = 65,
  PKIATV_DISPID_WRITECERT = 67,
  PKIATV_DISPID_IMPORTENCKEYPAIR = 68,
};

// The symmetric algorithm the control reads 35096 as.
#define PKIATV_ALG_ENVELOPE 35096
// Control ids of the PIN dialog, for scripts and tests.
#define PKIATV_IDC_PROMPT 1000
#define PKIATV_IDC_PIN 1001
// Codes of the control's own (ErrorCode), besides the key's SKF codes.
#define PKIATV_E_NO_KEY 0xE0000017u
#define PKIATV_E_CANCELLED 0x8010006Eu
#define PKIATV_E_NOT_INIT 0xE0000030u
#define PKIATV_E_FORMAT 0xE0000013u
#define PKIATV_E_OTHER_KEY 0xE0000021u
#define PKIATV_E_ORDER 0xE0000031u
#define PKIATV_E_CHECK 0xE0000032u
