#include <openssl/crypto.h>

#include <cstdio>
#include <vector>

#include "CUser.h"
#include "Cert.h"
#include "CryptFile.h"
#include "entry_guard.h"
#include "NetonexKeyBlock.h"
#include "ResultCodes.h"
#include "host/crypt_session.h"

using namespace cipherdesk;

namespace {
constexpr size_t kPiece = 1000;
constexpr size_t kPieceRoom = 1008;  // a piece and its padding block
}  // namespace

CEncryptor::~CEncryptor() { CEncryptor::ClearData(); }

void CEncryptor::ClearData() {
  CCryptBase::ClearData();
  m_strDestPath.clear();
}

int CEncryptor::Enccrypt(const std::wstring& path) {
  ClearData();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kErrSourceMissing;
  // A folder is there but cannot be read as a file.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kErrOpenSource;
  size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) slash = path.find_last_of(L'/');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  const std::wstring old_type = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
  const std::wstring old_name = dot == std::wstring::npos ? name : name.substr(0, dot);
  m_strDestPath = (dot == std::wstring::npos ? path : path.substr(0, path.size() - name.size() + dot)) + L"_enc.kova";

  File src, dest;
  try {
    CUser cu;
    m_strSrcPath = cu.WStrToStr(path);
    m_strOldFileName = cu.WStrToStr(old_name);
    m_strOldFileType = cu.WStrToStr(old_type);
    if (!src.Open(m_strSrcPath, "rb")) return kErrOpenSource;
    if (!dest.Open(cu.WStrToStr(m_strDestPath), "wb")) return kErrCreateDest;
  } catch (...) {
    kova::ReportCaught("opening the files to encrypt");
    return kErrOpenException;
  }

  // From here on a failure leaves no destination behind; the source is never touched.
  int rc = 0;
  if ((rc = SelectCert()) != 0) {
  } else if (!InitProv()) {
    rc = kErrProvider;
  } else if (!InitSessionKey()) {
    rc = kErrGenKey;
  } else if (!ExportSessionKey()) {
    rc = kErrExportKey;
  } else if (!ParseCertInfo()) {
    rc = kErrProvider;
  } else if (RefusedKeyType()) {
    rc = kErrRefusedKey;
  } else if (!(m_strCertAlg == "SM2" ? EncryptSessionKeySm2() : EncryptSessionKey())) {
    rc = kErrEnvelopeKey;
  } else if (!WriteFileHead(dest.get())) {
    rc = kErrWriteHead;
  } else if (!DES_Encrypt(src.get(), dest.get())) {
    rc = kErrEncrypt;
  }
  src.Close();
  if (!dest.Close() && rc == 0) rc = kErrEncrypt;
  if (rc != 0) DeleteFileW(m_strDestPath.c_str());
  return rc;
}

int CEncryptor::SelectCert() {
  if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
  int err = 0;
  CCert cert;
  m_pCertContext = cert.SelectCert(&err, 0, 1, 1, L"");
  if (m_pCertContext) return 0;
  return err == -9 ? kErrCancelled : kErrNoCert;
}

bool CEncryptor::InitSessionKey() {
  if (m_hSessionKey) CryptDestroyKey(m_hSessionKey);
  m_hSessionKey = 0;
  return CryptGenKey(m_hProv, CALG_3DES, CRYPT_EXPORTABLE, &m_hSessionKey) != FALSE;
}

bool CEncryptor::ExportSessionKey() {
  DWORD size = 0;
  if (!CryptExportKey(m_hSessionKey, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size) || size == 0) return false;
  m_keyBlob.assign(size, '\0');
  if (!CryptExportKey(m_hSessionKey, 0, PLAINTEXTKEYBLOB, 0, reinterpret_cast<BYTE*>(m_keyBlob.data()), &size))
    return false;
  m_keyBlob.resize(size);
  return true;
}

bool CEncryptor::EncryptSessionKey() {
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.hCryptProv = m_hProv;
  static char rc4[] = szOID_RSA_RC4;
  para.ContentEncryptionAlgorithm.pszObjId = rc4;
  para.dwFlags = CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG;
  para.dwInnerContentType = CMSG_DATA;
  PCCERT_CONTEXT recipients[] = {m_pCertContext};
  const auto* blob = reinterpret_cast<const BYTE*>(m_keyBlob.data());
  DWORD size = 0;
  if (!CryptEncryptMessage(&para, 1, recipients, blob, static_cast<DWORD>(m_keyBlob.size()), nullptr, &size)) return false;
  std::string message(size, '\0');
  if (!CryptEncryptMessage(&para, 1, recipients, blob, static_cast<DWORD>(m_keyBlob.size()),
                           reinterpret_cast<BYTE*>(message.data()), &size))
    return false;
  message.resize(size);
  OPENSSL_cleanse(m_keyBlob.data(), m_keyBlob.size());
  m_keyBlob = std::move(message);
  return true;
}

bool CEncryptor::EncryptSessionKeySm2() {
  std::string text;
  if (!NetonexEnvelope(m_strThumbprint, m_keyBlob, &text)) return false;
  m_strSm2KeyBlock = text;
  OPENSSL_cleanse(m_keyBlob.data(), m_keyBlob.size());
  m_keyBlob.clear();
  return true;
}

void CEncryptor::SetFileHead() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  FileHeadInfo["KOVA"] = "KOVA";
  FileHeadInfo["CertCn"] = m_strCertCn;
  FileHeadInfo["CertAlg"] = m_strCertAlg;
  FileHeadInfo["SerialNum"] = m_strSerialNum;
  FileHeadInfo["CertKeyId"] = m_strCertKeyId;
  FileHeadInfo["OldFileName"] = m_strOldFileName;
  FileHeadInfo["OldFileType"] = m_strOldFileType;
  FileHeadInfo["EncryptTime"] = when;
}

bool CEncryptor::WriteFileHead(FILE* dest) {
  try {
    SetFileHead();
    const std::string head = FileHeadInfo.ToText();
    const std::string& block = m_strCertAlg == "SM2" ? m_strSm2KeyBlock : m_keyBlob;
    std::string out(kMagic, sizeof kMagic);
    PutLE32(&out, static_cast<uint32_t>(head.size()));
    out += head;
    PutLE32(&out, static_cast<uint32_t>(block.size()));
    out += block;
    return std::fwrite(out.data(), 1, out.size(), dest) == out.size();
  } catch (...) {
    kova::ReportCaught("writing the key block");
    return false;
  }
}

bool CEncryptor::DES_Encrypt(FILE* src, FILE* dest) {
  std::vector<BYTE> buf(kPieceRoom);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, kPiece, src);
    if (n < kPiece && std::ferror(src)) return false;
    const BOOL final = n < kPiece;
    DWORD len = static_cast<DWORD>(n);
    if (!CryptEncrypt(m_hSessionKey, 0, final, 0, buf.data(), &len, static_cast<DWORD>(buf.size()))) return false;
    if (std::fwrite(buf.data(), 1, len, dest) != len) return false;
    if (final) break;
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  return true;
}
