#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CUser.h"
#include "Cert.h"
#include "CryptFile.h"
#include "entry_guard.h"
#include "NetonexKeyBlock.h"
#include "ResultCodes.h"
#include "afxdlgs.h"
#include "host/crypt_session.h"

using namespace cipherdesk;

namespace {
constexpr size_t kPiece = 1000;
constexpr size_t kPieceRoom = 1008;

// Sizes and positions in 64 bits: a stored length is compared with what the file really holds.
long long file_size(FILE* f) {
  long long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long long size = std::ftell(f);
  std::fseek(f, static_cast<long>(here), SEEK_SET);
  return size;
}

long long remaining(FILE* f, long long size) {
  long long here = std::ftell(f);
  return here < 0 || here > size ? 0 : size - here;
}

// A length field as stored; false when the file ends before it.
bool read_length(FILE* f, uint32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = ReadLE32(b);
  return true;
}

// The last component of a stored name, so that a proposed file name stays in its folder.
std::string plain_name(const std::string& name) {
  size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool at_end(FILE* f) {
  int c = std::fgetc(f);
  if (c == EOF) return true;
  std::ungetc(c, f);
  return false;
}

}  // namespace

CDecryptor::~CDecryptor() { CDecryptor::ClearData(); }

void CDecryptor::ClearData() {
  CCryptBase::ClearData();
  m_bOpen = false;
  m_strDestPath.clear();
}

int CDecryptor::Decrypt(const std::wstring& path, bool open) {
  ClearData();
  m_bOpen = open;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kErrSourceMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kErrOpenSource;
  File src;
  try {
    CUser cu;
    m_strSrcPath = cu.WStrToStr(path);
    if (!src.Open(m_strSrcPath, "rb")) return kErrOpenSource;
  } catch (...) {
    kova::ReportCaught("opening the envelope");
    return kErrOpenException;
  }
  char magic[4];
  if (std::fread(magic, 1, 4, src.get()) != 4 || std::memcmp(magic, kMagic, 4) != 0) return kErrNotEnvelope;
  const long long size = file_size(src.get());
  if (size < 0) return kErrReadHead;
  if (int rc = ReadFileHead(src.get(), size)) return rc;

  if (!GetDestFilePath(path)) return kErrCreateDest;
  if (int rc = SelectCert()) return rc;
  if (!ParseCertInfo()) return kErrCertDetails;
  if (!CheckCert()) return kErrWrongCert;
  if (!(m_strCertAlg == "SM2" ? ExportSessionKeySm2(src.get(), size) : ExportSessionKey(src.get(), size)))
    return kErrOpenKeyBlock;
  if (!InitProv()) return kErrDecProvider;
  if (!ImportSessionKey()) return kErrImportKey;

  File dest;
  try {
    CUser cu;
    if (!dest.Open(cu.WStrToStr(m_strDestPath), "wb")) return kErrCreateDest;
  } catch (...) {
    kova::ReportCaught("opening the decrypted file");
    return kErrDestException;
  }
  bool ok = Dec_Decrypt(src.get(), dest.get());
  ok = dest.Close() && ok;
  if (!ok) {
    // No part of the plain text stays behind.
    DeleteFileW(m_strDestPath.c_str());
    return kErrDecrypt;
  }
  if (m_bOpen) ShellExecuteW(nullptr, L"open", m_strDestPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return kOk;
}

int CDecryptor::ReadFileHead(FILE* src, long long size) {
  uint32_t stored = 0;
  if (!read_length(src, &stored)) return kErrReadHead;
  // A length beyond the file is a broken file, not a reason to allocate it.
  const size_t n = static_cast<size_t>(std::min<long long>(stored, remaining(src, size)));
  std::string head;
  try {
    head.assign(n + 1, '\0');
  } catch (...) {
    kova::ReportCaught("reading the envelope head");
    return kErrReadHead;
  }
  head.resize(std::fread(head.data(), 1, n, src));
  FileHeadInfo.FromText(head);
  const std::string type = FileHeadInfo.Get("OldFileType");
  if (!IsPlainFileType(type)) return kErrReadHead;
  m_strOldFileName = plain_name(FileHeadInfo.Get("OldFileName"));
  m_strOldFileType = type;
  return kOk;
}

bool CDecryptor::GetDestFilePath(const std::wstring& envelope_path) {
  CUser cu;
  const std::wstring type = cu.StrToWStr(m_strOldFileType);
  // A file that runs code is never opened from an envelope: it is saved.
  if (m_bOpen && IsExecutableFileType(m_strOldFileType)) m_bOpen = false;
  if (m_bOpen) {
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n > MAX_PATH) return false;
    GUID g{};
    wchar_t name[64];
    if (SUCCEEDED(CoCreateGuid(&g))) {
      std::swprintf(name, 64, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                    g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    } else {
      SYSTEMTIME t{};
      GetLocalTime(&t);
      std::swprintf(name, 64, L"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    }
    m_strDestPath = std::wstring(folder) + name + L"." + type;
    return true;
  }
  size_t cut = envelope_path.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = envelope_path.find_last_of(L'/');
  if (cut == std::wstring::npos) return false;
  const std::wstring folder = envelope_path.substr(0, cut);
  const std::wstring proposed = cu.StrToWStr(m_strOldFileName) + L"." + type;
  const std::wstring filter = L"*." + type + L"|*." + type + L"||";
  CFileDialogT<wchar_t> dlg(FALSE, nullptr, proposed.c_str(), OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, filter.c_str(),
                            nullptr);
  dlg.m_ofn.lpstrInitialDir = folder.c_str();
  if (dlg.DoModal() != IDOK) return false;
  m_strDestPath = dlg.GetPathName().GetString();
  return !m_strDestPath.empty();
}

int CDecryptor::SelectCert() {
  if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
  CUser cu;
  const std::wstring prompt = L"加密该文件使用的CA证书名称：" + cu.StrToWStr(FileHeadInfo.Get("CertCn")) +
                              L"\r\n加密时间: " + cu.StrToWStr(FileHeadInfo.Get("EncryptTime")) +
                              L". 请选择该证书进行解密！";
  int err = 0;
  CCert cert;
  m_pCertContext = cert.SelectCert(&err, 0, 1, 1, prompt);
  if (m_pCertContext) return kOk;
  return err == -9 ? kErrCancelled : kErrNoCert;
}

bool CDecryptor::CheckCert() const { return m_strCertCn == FileHeadInfo.Get("CertCn"); }

bool CDecryptor::ExportSessionKey(FILE* src, long long size) {
  OPENSSL_cleanse(m_keyBlob.data(), m_keyBlob.size());
  m_keyBlob.clear();
  uint32_t stored = 0;
  if (!read_length(src, &stored)) return false;
  const size_t k = static_cast<size_t>(std::min<long long>(stored, remaining(src, size)));
  std::string message(k, '\0');
  if (std::fread(message.data(), 1, k, src) != k) return false;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (!store) return false;
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.cCertStore = 1;
  para.rghCertStore = &store;
  // The blob is a few dozen bytes; room for it, so that the key is used once.
  std::string blob(k + 64, '\0');
  DWORD out = static_cast<DWORD>(blob.size());
  bool ok = CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(k),
                                reinterpret_cast<BYTE*>(blob.data()), &out, nullptr) != FALSE;
  CertCloseStore(store, 0);
  if (!ok) {
    OPENSSL_cleanse(blob.data(), blob.size());
    return false;
  }
  blob.resize(out);
  m_keyBlob = std::move(blob);
  return true;
}

bool CDecryptor::ExportSessionKeySm2(FILE* src, long long size) {
  OPENSSL_cleanse(m_keyBlob.data(), m_keyBlob.size());
  m_keyBlob.clear();
  uint32_t stored = 0;
  if (!read_length(src, &stored)) return false;
  const size_t k = static_cast<size_t>(std::min<long long>(stored, remaining(src, size)));
  std::string text(k, '\0');
  if (std::fread(text.data(), 1, k, src) != k) return false;
  std::string blob;
  if (!NetonexOpen(m_strThumbprint, text, &blob)) return false;
  m_keyBlob = std::move(blob);
  return true;
}

bool CDecryptor::ImportSessionKey() {
  if (m_hSessionKey) CryptDestroyKey(m_hSessionKey);
  m_hSessionKey = 0;
  return CryptImportKey(m_hProv, reinterpret_cast<const BYTE*>(m_keyBlob.data()), static_cast<DWORD>(m_keyBlob.size()),
                        0, 0, &m_hSessionKey) != FALSE;
}

bool CDecryptor::Dec_Decrypt(FILE* src, FILE* dest) {
  std::vector<BYTE> buf(kPieceRoom);
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, kPiece, src);
    if (n < kPiece && std::ferror(src)) {
      ok = false;
      break;
    }
    // The piece that reaches the end of the file ends the stream, also when
    // the cipher text is a whole number of pieces.
    const BOOL final = n < kPiece || at_end(src);
    DWORD len = static_cast<DWORD>(n);
    if (!CryptDecrypt(m_hSessionKey, 0, final, 0, buf.data(), &len) ||
        std::fwrite(buf.data(), 1, len, dest) != len) {
      ok = false;
      break;
    }
    if (final) break;
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  return ok;
}
