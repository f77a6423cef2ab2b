// Small certificate and text helpers the service's operations share.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

// Holds a certificate context the caller owns.
struct CertHolder {
  PCCERT_CONTEXT context = nullptr;
};

// Results: 0 success, -1 missing output, -2 no certificate in the holder,
// -3 output too small, or the system error code.
int ParseCertificate(const BYTE* der, DWORD length, PCCERT_CONTEXT* context);
// The serial number, most significant byte first, "%02X" per byte; with a
// null buffer `length` receives the size needed (text and terminator).
int GetCertSerialHex(const CertHolder& holder, char* buffer, DWORD* length);
// 2 SHA-1 with RSA, 4 SHA-256 with RSA, 1 anything else.
int GetCertSignAlgorithm(const CertHolder& holder, int* code);
// 0 RSA, 1 elliptic curve (SM2); result -4 for another algorithm.
int GetCertKeyAlgorithm(const CertHolder& holder, int* sm2);
int GetCertIssuerCommonName(const CertHolder& holder, char* buffer, DWORD* length);
int GetCertSubjectString(const CertHolder& holder, char* buffer, DWORD* length);
// The text after the first `prefix` (such as "CN="), up to the next ",".
std::string GetDnComponent(const std::string& name, const std::string& prefix);
// The first signing-capable certificate of the user's "MY" store with that
// serial text: 0 (a duplicate in `holder`), -1 none, or the system error code.
int FindMyStoreCertBySerial(const std::string& serial, CertHolder* holder);
// The serial text of a Base64 certificate; empty when it does not parse.
std::string SerialOfBase64Cert(const std::string& base64);

// Standard Base64 without line breaks, NUL-terminated; returns its length.
int Base64EncodeRaw(const BYTE* bytes, int count, char* output);
// Decodes up to the first "=" or the end, skipping characters outside the
// alphabet; returns the bytes written.
int Base64DecodeRaw(BYTE* output, const char* text);

// In place, through UTF-16; 1 for an empty text (left alone), else 0.
int AnsiToUtf8(std::string& text);
int Utf8ToAnsi(std::string& text);
// Utf8ToAnsi for text that must arrive whole: false, with `text` left as it
// was, when it is not well-formed UTF-8 or holds a character the ANSI code
// page has no form for (each would become a '?').
bool Utf8ToAnsiWhole(std::string& text);
// True when no byte is above 127: text both code pages write alike.
bool IsAscii(const char* text, size_t size);

// Eight decimal digits from the cryptographic generator, each pair uniform;
// empty when the generator fails.
std::string MakeRandomDigits();
std::string GetSystemErrorText(DWORD code);
std::string RemoveChar(char c, const std::string& text);
std::string ToLowerCopy(const std::string& text);
// The Chinese text of the signing component's error code; empty when unknown.
std::string GetSignComponentErrorText(DWORD code);
