// The encryptor and the decryptor of envelope files (FileHead.h). Each runs
// one command and returns 0 or a negative result code, whose user text
// ErrorText gives (MainCryptWin.h).
#pragma once

#include <cstdio>
#include <string>

#include <windows.h>
#include <wincrypt.h>

#include "host/crypt_session.h"

#include "FileHead.h"

namespace cipherdesk {

// A C runtime file, closed with the object.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Through the file's ANSI path, as the C runtime opens it.
  bool Open(const std::string& ansi_path, const char* mode);
  // False when closing failed (the last writes did not reach the file).
  bool Close();
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  FILE* f_ = nullptr;
};

}  // namespace cipherdesk

// What the encryptor and the decryptor share: the chosen certificate and its
// details, the provider context, the session key and its blob.
class CCryptBase {
 public:
  CCryptBase() = default;
  virtual ~CCryptBase();
  CCryptBase(const CCryptBase&) = delete;
  CCryptBase& operator=(const CCryptBase&) = delete;

  // Releases everything the object holds, once.
  virtual void ClearData();
  const cipherdesk::FileHeadInfo& HeadInfo() const { return FileHeadInfo; }

 protected:
  // Certificate details of the chosen certificate; false when it cannot be read.
  bool ParseCertInfo();
  bool InitProv();
  // True when the chosen certificate's key is a kind the tool refuses to encrypt for.
  bool RefusedKeyType() const;

  std::string m_strSm2KeyBlock;
  std::string m_strSrcPath, m_strOldFileName, m_strOldFileType;  // ANSI
  HCRYPTPROV m_hProv = 0;
  HCRYPTKEY m_hSessionKey = 0;
  std::string m_keyBlob;  // the plaintext key blob, or the RSA key block after enveloping
  PCCERT_CONTEXT m_pCertContext = nullptr;
  cipherdesk::FileHeadInfo FileHeadInfo;
  std::string m_strCertCn, m_strCertAlg, m_strCertKeyId, m_strSerialNum, m_strThumbprint, m_strDeviceId;
};

class CEncryptor : public CCryptBase {
 public:
  ~CEncryptor() override;
  int Enccrypt(const std::wstring& path);
  void ClearData() override;
  const std::wstring& DestPath() const { return m_strDestPath; }

 private:
  int SelectCert();
  bool InitSessionKey();
  bool ExportSessionKey();
  bool EncryptSessionKey();
  bool EncryptSessionKeySm2();
  void SetFileHead();
  bool WriteFileHead(FILE* dest);
  bool DES_Encrypt(FILE* src, FILE* dest);
  std::wstring m_strDestPath;
};

class CDecryptor : public CCryptBase {
 public:
  ~CDecryptor() override;
  int Decrypt(const std::wstring& path, bool open);
  void ClearData() override;
  // The file written: the temporary file of an open, or the one saved.
  const std::wstring& DestPath() const { return m_strDestPath; }
  // Clear after a decryption that was asked to open a file of a type that runs code: it was saved instead.
  bool OpenFlag() const { return m_bOpen; }

 private:
  int ReadFileHead(FILE* src, long long file_size);
  bool GetDestFilePath(const std::wstring& envelope_path);
  int SelectCert();
  bool CheckCert() const;
  bool ExportSessionKey(FILE* src, long long file_size);
  bool ExportSessionKeySm2(FILE* src, long long file_size);
  bool ImportSessionKey();
  bool Dec_Decrypt(FILE* src, FILE* dest);
  bool m_bOpen = false;
  std::wstring m_strDestPath;
};
