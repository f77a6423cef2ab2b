// The NetONEX certificate controls: the certificate collection
// "NetONEX.CertificateCollectionX.1", its certificate objects
// "NetONEX.CertificateX.1" and the PKCS #7 signature object
// "NetONEX.PKCS7SigX.1", with their dual interfaces in table order.
//
// Callers reach the methods by their place among the interface's own
// methods: method N sits at table slot 6 + N (0-2 IUnknown, 3-6 IDispatch).
// The reserved slots answer E_NOTIMPL. Texts of key blocks and signatures
// are the control's own Base64 forms: an envelope is the key's SM2 cipher
// blob (x and y in 64-byte fields, the SM3 hash, the length, the bytes), or
// for an RSA certificate the PKCS #1 v1.5 block.
//
// PKCS #7 signed data (method 30) is attached SignedData with signed
// attributes: SM2 with SM3, RSA with SHA-256; the PKCS #7 object checks it
// with its enclosed signer certificate (the chain is not looked at).
#pragma once

#include <objbase.h>

// {D227AF46-4149-42BF-9036-81CE7C305C33}
inline constexpr IID IID_ICertificateCollectionX = {
    0xD227AF46, 0x4149, 0x42BF, {0x90, 0x36, 0x81, 0xCE, 0x7C, 0x30, 0x5C, 0x33}};
// {2997AF9D-1023-4300-A7C6-40F5B7EA0F16}
inline constexpr IID IID_ICertificateX = {
    0x2997AF9D, 0x1023, 0x4300, {0xA7, 0xC6, 0x40, 0xF5, 0xB7, 0xEA, 0x0F, 0x16}};
// {2B46D886-BEE7-498E-8592-7915E382AA56}
inline constexpr IID IID_IPKCS7SigX = {0x2B46D886, 0xBEE7, 0x498E, {0x85, 0x92, 0x79, 0x15, 0xE3, 0x82, 0xAA, 0x56}};

// {5C3F6A10-2B7E-4D61-9A0C-3E8B1F4D2A01}
inline constexpr CLSID CLSID_CertificateCollectionX = {
    0x5C3F6A10, 0x2B7E, 0x4D61, {0x9A, 0x0C, 0x3E, 0x8B, 0x1F, 0x4D, 0x2A, 0x01}};
// {5C3F6A10-2B7E-4D61-9A0C-3E8B1F4D2A02}
inline constexpr CLSID CLSID_CertificateX = {
    0x5C3F6A10, 0x2B7E, 0x4D61, {0x9A, 0x0C, 0x3E, 0x8B, 0x1F, 0x4D, 0x2A, 0x02}};
// {5C3F6A10-2B7E-4D61-9A0C-3E8B1F4D2A03}
inline constexpr CLSID CLSID_PKCS7SigX = {0x5C3F6A10, 0x2B7E, 0x4D61, {0x9A, 0x0C, 0x3E, 0x8B, 0x1F, 0x4D, 0x2A, 0x03}};

#define NETONEX_COLLECTION_PROGID L"NetONEX.CertificateCollectionX.1"
#define NETONEX_CERTIFICATE_PROGID L"NetONEX.CertificateX.1"
#define NETONEX_PKCS7_PROGID L"NetONEX.PKCS7SigX.1"

// Selection values of the collection (method 6).
#define NETONEX_SELECT_SIGNING 33
#define NETONEX_SELECT_ENCRYPTION 17

// Codes of the file and verification methods.
enum NetonexResult : LONG {
  NETONEX_OK = 0,
  NETONEX_E_NO_KEY = 0x0E000017,
  NETONEX_E_OPEN_FILE = 0x0E000015,
  NETONEX_E_DATA = 0x0E000016,
  NETONEX_E_CANCELLED = 0x0E00006E,
  NETONEX_E_PIN_LOCKED = 0x0E000025,
};

#define NETONEX_RESERVED(n) STDMETHOD(Reserved##n)() = 0

struct ICertificateX;

struct ICertificateCollectionX : IDispatch {
  NETONEX_RESERVED(1);
  // 2: 1 lets the control show its own message boxes, 0 keeps it quiet.
  STDMETHOD(put_ShowMessage)(LONG show) = 0;
  NETONEX_RESERVED(3);
  NETONEX_RESERVED(4);
  NETONEX_RESERVED(5);
  // 6: which certificates the collection holds: 33 signing, 17 encryption.
  STDMETHOD(put_SelectValue)(LONG value) = 0;
  NETONEX_RESERVED(7);
  NETONEX_RESERVED(8);
  NETONEX_RESERVED(9);
  NETONEX_RESERVED(10);
  NETONEX_RESERVED(11);
  // 12: the certificate object whose SHA-1 thumbprint (hex, any case) this
  // is; S_OK with a null object when the collection has none.
  STDMETHOD(ItemByThumbprint)(BSTR thumbprint, ICertificateX** item) = 0;
  NETONEX_RESERVED(13);
  NETONEX_RESERVED(14);
  NETONEX_RESERVED(15);
  NETONEX_RESERVED(16);
  NETONEX_RESERVED(17);
  NETONEX_RESERVED(18);
  NETONEX_RESERVED(19);
  NETONEX_RESERVED(20);
  NETONEX_RESERVED(21);
  NETONEX_RESERVED(22);
  // 23: reads the plugged keys' certificates of the selection; their number.
  STDMETHOD(Load)(LONG* count) = 0;
};

struct ICertificateX : IDispatch {
  NETONEX_RESERVED(1);
  NETONEX_RESERVED(2);
  NETONEX_RESERVED(3);
  NETONEX_RESERVED(4);
  NETONEX_RESERVED(5);
  NETONEX_RESERVED(6);
  NETONEX_RESERVED(7);
  NETONEX_RESERVED(8);
  NETONEX_RESERVED(9);
  NETONEX_RESERVED(10);
  NETONEX_RESERVED(11);
  NETONEX_RESERVED(12);
  NETONEX_RESERVED(13);
  NETONEX_RESERVED(14);
  NETONEX_RESERVED(15);
  NETONEX_RESERVED(16);
  NETONEX_RESERVED(17);
  NETONEX_RESERVED(18);
  NETONEX_RESERVED(19);
  NETONEX_RESERVED(20);
  // 21: 1 lets the object show its own message boxes, 0 keeps it quiet.
  STDMETHOD(put_ShowMessage)(LONG show) = 0;
  NETONEX_RESERVED(22);
  NETONEX_RESERVED(23);
  NETONEX_RESERVED(24);
  NETONEX_RESERVED(25);
  // 26: signs the text's ANSI bytes (SM2 with SM3 over the signer's Z value
  // and the standard id, r||s Base64; RSA: PKCS #1 v1.5 with SHA-256);
  // empty on failure.
  STDMETHOD(SignText)(VARIANT text, BSTR* signature) = 0;
  NETONEX_RESERVED(27);
  NETONEX_RESERVED(28);
  NETONEX_RESERVED(29);
  // 30: an attached PKCS #7 SignedData of the text's ANSI bytes, Base64; empty on failure.
  STDMETHOD(SignTextP7)(VARIANT text, LONG flags, BSTR* signed_data) = 0;
  NETONEX_RESERVED(31);
  NETONEX_RESERVED(32);
  // 33: envelopes the bytes that the Base64 text holds to this certificate's
  // public key; the enveloped text, empty on failure.
  STDMETHOD(EncryptText)(VARIANT base64_plain, BSTR* enveloped) = 0;
  // 34: opens an enveloped text with the certificate's private key (the PIN
  // of method 44, else the control asks for it); the Base64 text of the
  // plain bytes, empty on failure.
  STDMETHOD(DecryptText)(VARIANT enveloped, BSTR* base64_plain) = 0;
  // 35: checks a signature of method 26 over the bytes that the Base64 text holds; 0 when valid.
  STDMETHOD(VerifyText)(VARIANT signature, VARIANT base64_signed, LONG* code) = 0;
  NETONEX_RESERVED(36);
  NETONEX_RESERVED(37);
  // 38 and 39: encrypts or decrypts a whole file (SM2 certificates; the
  // decryption asks for the PIN as method 34 does); 0 on success.
  STDMETHOD(EncryptFile)(BSTR source, BSTR destination, LONG* code) = 0;
  STDMETHOD(DecryptFile)(BSTR source, BSTR destination, LONG* code) = 0;
  NETONEX_RESERVED(40);
  NETONEX_RESERVED(41);
  NETONEX_RESERVED(42);
  NETONEX_RESERVED(43);
  // 44: the PIN for the following key operations.
  STDMETHOD(put_PIN)(BSTR pin) = 0;
  NETONEX_RESERVED(45);
  NETONEX_RESERVED(46);
  NETONEX_RESERVED(47);
  NETONEX_RESERVED(48);
  NETONEX_RESERVED(49);
  NETONEX_RESERVED(50);
  NETONEX_RESERVED(51);
  NETONEX_RESERVED(52);
  NETONEX_RESERVED(53);
  NETONEX_RESERVED(54);
  NETONEX_RESERVED(55);
  NETONEX_RESERVED(56);
  NETONEX_RESERVED(57);
  NETONEX_RESERVED(58);
  NETONEX_RESERVED(59);
  NETONEX_RESERVED(60);
  NETONEX_RESERVED(61);
  NETONEX_RESERVED(62);
  NETONEX_RESERVED(63);
  NETONEX_RESERVED(64);
  // 65: checks the PIN on the key: -1 when the key is locked, the remaining
  // tries when the PIN is wrong, 0 when it is right.
  STDMETHOD(VerifyPIN)(BSTR pin, LONG* result) = 0;
};

struct IPKCS7SigX : IDispatch {
  NETONEX_RESERVED(1);
  NETONEX_RESERVED(2);
  NETONEX_RESERVED(3);
  NETONEX_RESERVED(4);
  // 5: the verification of the loaded signed data; 0 when valid.
  STDMETHOD(VerifyResult)(LONG* code) = 0;
  NETONEX_RESERVED(6);
  NETONEX_RESERVED(7);
  NETONEX_RESERVED(8);
  // 9: loads PKCS #7 signed data (Base64); VARIANT_TRUE when it could be loaded.
  STDMETHOD(Load)(VARIANT signed_data, VARIANT_BOOL* loaded) = 0;
};
