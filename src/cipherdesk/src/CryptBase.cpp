#include <openssl/crypto.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "CUser.h"
#include "CertName.h"
#include "CryptFile.h"
#include "UsbKeyTable.h"
#include "host/crypt_session.h"

namespace cipherdesk {

bool File::Open(const std::string& ansi_path, const char* mode) {
  Close();
  return fopen_s(&f_, ansi_path.c_str(), mode) == 0 && f_;
}

bool File::Close() {
  bool ok = !f_ || std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

}  // namespace cipherdesk

namespace {

const char kSm2SignatureOid[] = "1.2.156.10197.1.501";

// The key kind that cannot take an SM2 envelope, and the vendor library
// that serves its keys (the provider's "SKFImage Path").
const wchar_t kRefusedDeviceId[] = L"vid_8829&pid_4001";
const wchar_t kRefusedKeyLibrary[] = L"dmskf_kova.dll";

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The provider named by the certificate's key provider record; empty when it has none.
std::wstring provider_of(PCCERT_CONTEXT cert) {
  DWORD n = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) return L"";
  std::vector<BYTE> buf(n);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n)) return L"";
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  return info->pwszProvName ? info->pwszProvName : L"";
}

// The file name of the vendor library a provider registered.
std::wstring provider_library(const std::wstring& provider) {
  if (provider.empty()) return L"";
  HKEY k = nullptr;
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + provider;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"";
  wchar_t buf[MAX_PATH + 1] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, L"SKFImage Path", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return L"";
  std::wstring lib = buf;
  size_t cut = lib.find_last_of(L"\\/");
  return cut == std::wstring::npos ? lib : lib.substr(cut + 1);
}

}  // namespace

CCryptBase::~CCryptBase() { CCryptBase::ClearData(); }

void CCryptBase::ClearData() {
  if (m_hSessionKey) CryptDestroyKey(m_hSessionKey);
  m_hSessionKey = 0;
  if (m_hProv) CryptReleaseContext(m_hProv, 0);
  m_hProv = 0;
  OPENSSL_cleanse(m_keyBlob.data(), m_keyBlob.size());
  m_keyBlob.clear();
  m_strSm2KeyBlock.clear();
  if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
  m_pCertContext = nullptr;
  FileHeadInfo.Reset();
  m_strCertCn.clear();
  m_strCertAlg.clear();
  m_strCertKeyId.clear();
  m_strSerialNum.clear();
  m_strThumbprint.clear();
  m_strDeviceId.clear();
  m_strSrcPath.clear();
  m_strOldFileName.clear();
  m_strOldFileType.clear();
}

bool CCryptBase::InitProv() {
  if (m_hProv) CryptReleaseContext(m_hProv, 0);
  m_hProv = 0;
  if (CryptAcquireContextW(&m_hProv, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return true;
  m_hProv = 0;
  if (CryptAcquireContextW(&m_hProv, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return true;
  m_hProv = 0;
  return false;
}

bool CCryptBase::ParseCertInfo() {
  if (!m_pCertContext) return false;
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, &m_pCertContext->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
  if (n == 0) return false;
  std::wstring subject(n, L'\0');
  n = CertNameToStrW(X509_ASN_ENCODING, &m_pCertContext->pCertInfo->Subject, CERT_X500_NAME_STR, &subject[0], n);
  if (n == 0) return false;
  subject.resize(n - 1);
  for (auto& c : subject) c = static_cast<wchar_t>(std::towupper(c));
  subject.erase(std::remove(subject.begin(), subject.end(), L'"'), subject.end());
  CUser cu;
  m_strCertCn = cu.WStrToStr(CertGetCN(CString(subject.c_str())).GetString());
  m_strSerialNum = cu.WStrToStr(CertGetSerialHex(m_pCertContext).GetString());
  const char* oid = m_pCertContext->pCertInfo->SignatureAlgorithm.pszObjId;
  m_strCertAlg = oid && lstrcmpiA(oid, kSm2SignatureOid) == 0 ? "SM2" : "RSA";
  std::wstring device;
  m_strDeviceId = GetUsbKeyType(device) ? cu.WStrToStr(device) : std::string();
  BYTE sha1[20];
  DWORD len = sizeof sha1;
  m_strThumbprint.clear();
  if (CertGetCertificateContextProperty(m_pCertContext, CERT_SHA1_HASH_PROP_ID, sha1, &len)) {
    static const char* digits = "0123456789ABCDEF";
    for (DWORD i = 0; i < len; ++i) {
      m_strThumbprint += digits[sha1[i] >> 4];
      m_strThumbprint += digits[sha1[i] & 15];
    }
  }
  return true;
}

bool CCryptBase::RefusedKeyType() const {
  // The kind of the chosen certificate's own key, not of whichever key was found first.
  if (lower(provider_library(provider_of(m_pCertContext))) != kRefusedKeyLibrary) return false;
  std::vector<std::wstring> paths;
  EnumUsbDevicePaths(paths);
  for (const auto& p : paths)
    if (lower(p).find(kRefusedDeviceId) != std::wstring::npos) return true;
  return false;
}
