// The certificate-function checkers of the certificate check dialog: one
// object per certificate record, created on the dialog's worker, used for that
// certificate's checks and destroyed before the next one.
//
// Every check returns 1 (passed) or 0 (failed) and leaves a short result text
// in `text`; "正常" means passed. Each check that uses a control initialises
// and uninitialises COM on the calling thread itself.
#pragma once

#include <atlstr.h>

#include <cstdio>
#include <string>

// What both checkers share: conf\certCheckCfg.ini, the test files of the file
// encryption check, and the online revocation query.
class CertCheckBase {
 public:
  // ISCHECKCRL: the dialog runs CheckCertStatus after the signing checks.
  bool IsCheckCrl() const { return m_bCheckCrl; }

  // 1 when every test-file path is usable, 0 when a generated one cannot be made.
  int PrepareTestFiles();
  // Deletes the test files this checker generated itself; always 1.
  int DeleteTestFiles();
  static int CompareFiles(const std::wstring& first, const std::wstring& second);
  static std::string ReadFileText(FILE* file);
  static std::string UrlEncode(const std::string& text);
  static char ToHexDigit(unsigned value);

  // The settings as read (for the tests and the dialog's traces).
  const std::wstring& EncFilePath() const { return m_encFile; }
  const std::wstring& DecFilePath() const { return m_decFile; }
  const std::wstring& AfterFilePath() const { return m_afterFile; }
  bool ShowMessages() const { return m_bShowMsg; }

  // ISCHECKCRL as read; public because the dialog reads the flag itself.
  bool m_bCheckCrl = true;

 protected:
  CertCheckBase() = default;
  ~CertCheckBase() = default;
  CertCheckBase(const CertCheckBase&) = delete;
  CertCheckBase& operator=(const CertCheckBase&) = delete;

  // Reads section CertCheckCfg; `with_tv_url` also reads ADDRESS_CHECK_TV_CRL.
  void LoadConfig(bool with_tv_url);
  // The revocation query by certificate ("x509Cert=") or by serial
  // ("certSN="). `cert_b64` empty: `no_cert_text`, 0.
  int QueryCertStatus(const std::wstring& cert_b64, const std::wstring& serial, bool by_serial,
                      const std::wstring& no_cert_text, std::wstring& text);

  bool m_bShowMsg = false;
  std::wstring m_pkcs1Str = L"f2abb2b1204999299248dda05e8ccb07c05b8951";
  std::wstring m_pkcs7Str = L"f2abb2b1204999299248dda05e8ccb07c05b8951";
  std::wstring m_encDecStr = L"测试加解密数据string";
  std::wstring m_encFile, m_decFile, m_afterFile;
  std::wstring m_crlUrl, m_tvCrlUrl;

 private:
  // Which of the three paths this checker generated (only those are deleted).
  bool m_madeEnc = false, m_madeDec = false, m_madeAfter = false;
};

// RSA certificates through the Vomex controls (Vomex.CASign.1,
// Vomex.CAVerify.1, Vomex.CACrypt.1). The key's provider asks for the PIN.
class CertCheckTask : public CertCheckBase {
 public:
  // `name`: the subject common name of the dialog's record; `keyType` 0 RSA
  // signing, 1 RSA encryption (no check depends on it).
  CertCheckTask(std::wstring name, int keyType);
  ~CertCheckTask();

  // mode 0: the signer given by its certificate, 1: by its thumbprint,
  // 2: left to the control.
  int CheckPkcs1(std::wstring& text, int mode);
  int CheckPkcs7(std::wstring& text, int mode);
  int CheckStringCrypt(std::wstring& text);
  int CheckFileCrypt(std::wstring& text);
  int CheckCertStatus(std::wstring& text);

  // The certificates found, for the tests: empty when none.
  const std::wstring& SignCertBase64() const { return m_signCert; }
  const std::wstring& EncCertBase64() const { return m_encCert; }
  const std::wstring& SignThumbprint() const { return m_signThumb; }
  const std::wstring& SignIssuerCN() const { return m_signIssuer; }

  // A control's failure code as the texts show it: " %x".
  static std::wstring FormatErrorCode(long code);

 private:
  void FindKeyCerts();
  int SignAndVerify(std::wstring& text, int mode, bool pkcs7);
  int Crypt(std::wstring& text, bool file);

  std::wstring m_name;
  std::wstring m_signCert, m_encCert;
  int m_keyType;
  std::wstring m_signThumb, m_signIssuer;
  CString m_signSerial;
};

// SM2 certificates through the NetONEX controls. The dialog asks the user
// for the PIN, has it checked with VerifyPin and hands it over with SetPin.
class NetonexCheckTask : public CertCheckBase {
 public:
  // `serial`: the record's serial text (the form of CertGetSerialHex).
  explicit NetonexCheckTask(std::wstring serial);
  ~NetonexCheckTask();

  // 1 when the PIN could be checked on the key, the verdict in *triesLeft:
  // -1 locked, > 0 wrong with that many tries left, anything else right.
  // 0 when the check itself could not be made.
  int VerifyPin(CString pin, int* triesLeft, bool forSigning);
  // The PIN (ANSI code page) for the following checks.
  void SetPin(std::string pin);

  int CheckPkcs1(std::wstring& text);
  int CheckPkcs7(std::wstring& text);
  int CheckStringCrypt(std::wstring& text);
  int CheckFileCrypt(std::wstring& text);
  int CheckCertStatus(std::wstring& text);

  const std::wstring& CertBase64() const { return m_certB64; }
  const std::string& Thumbprint() const { return m_thumb; }

 private:
  void FindCertBySerial(const std::wstring& serial);

  std::string m_thumb;
  std::string m_encDecAnsi, m_pkcs1Ansi, m_pkcs7Ansi;
  std::wstring m_certB64;
  std::string m_pin;
};

