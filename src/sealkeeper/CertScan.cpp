// One scan of the user's "MY" store: a record for every certificate of the
// maker's authorities with a signing or an encryption key usage, and the key
// model that holds it, from its key's provider or the plugged key.
#include <windows.h>
#include <wincrypt.h>

#include <cwctype>
#include <string>

#include "CaughtText.h"
#include "CertName.h"
#include "KovaLogging.h"
#include "ManagerCert.h"
#include "UsbKeyTable.h"

namespace {

const wchar_t* const kIssuers[] = {L"KOVA_CA",           L"solvara",      L"ca",          L"KOVA_CA_RSA_2048",
                                   L"KOVA_CA_2048_SHA1", L"KOVA_CA_TEST", L"KOVA_CA_SM2", L"KOVA_CA_SM2_TEST",
                                   L"TAVO_RSA",          L"TAVO_CA_RSA"};

struct CspRow {
  const wchar_t* csp;
  int keyType;
  const wchar_t* deviceId;
};
const CspRow kCsps[] = {
    {L"eSafe Cryptographic Service Provider v2.0", 1, L"vid_8829&pid_0013"},
    {L"General Cryptographic Service Provider", 2, L"vid_5448&pid_0003"},
    {L"HaiTai Cryptographic Service Provider 20003", 2, L"vid_5448&pid_0003"},
    {L"HaiTai Cryptographic Service Provider 20438", 7, L"vid_5448&pid_0405"},
    {L"CBPM UsbKey CSP For KOVA", 3, L"vid_d1a1&pid_2291"},
    {L"EnterSafe ePass3003 CSP For KOVA v1.0", 5, L"vid_096e&pid_0702"},
    {L"EnterSafe ePass2000 CSP For KOVA  V1.0", 4, L"vid_096e&pid_0305"},
    {L"CIDC Cryptographic Service Provider For CFCA v1.0", 9, L"vid_1677&pid_0107"},
    {L"Watchdata KOVA CSP v3.4", 10, L"vid_163c&pid_0620"},
    {L"ExcelSecu CSP for KOVA V5.0", 8, L"vid_1ea8&pid_c001"},
    {L"FEITIAN ePass3003 CSP For KOVA v1.0", 11, L"vid_0000&pid_0000"},
    {L"IdeaBank Secucard Cryptographic Provider V1.0", 14, L"vid_04b4&pid_1220"},
    {L"IdeaBank SecuKey Cryptographic Provider V1.0", 13, L"vid_04b4&pid_0822"},
    {L"Zfsoft Csp V1.0", 15, L"vid_465a&pid_0600"},
    {L"Cute Cryptographic Provider v4.0.0.15", 16, L"vid_465a&pid_0600"},
    {L"ArgusKey SKF CSP v1.0", 17, L"vid_2734&pid_2306"},
    {L"DMWZ eSafe CSP for VarneskCA v2.0", 18, L"vid_8829&pid_4001"},
    {L"Longmai mToken GM3000 for KOVA CSP V1.1", 19, L"vid_055c&pid_e618"},
};

const CspRow* csp_row(const CString& csp) {
  const CspRow* found = nullptr;
  for (const CspRow& r : kCsps)
    if (csp == r.csp) found = &r;  // the last matching row wins
  return found;
}

CString name_text(const CERT_NAME_BLOB& blob) {
  wchar_t buf[2048];
  DWORD n = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf, 2048);
  if (n == 0) return CString();
  buf[2047] = 0;
  return CString(buf);
}

// Local validity time; 0 when a conversion fails or the date is out of range.
ATL::CTime local_time(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return ATL::CTime();
  try {
    return ATL::CTime(st, -1);
  } catch (...) {
    return ATL::CTime();
  }
}

// The whole serial in the record's form (most significant byte first, no blanks).
CString full_serial(PCCERT_CONTEXT cert) {
  const CRYPT_INTEGER_BLOB& sn = cert->pCertInfo->SerialNumber;
  DWORD chars = 0;
  if (sn.cbData == 0 || !CryptBinaryToStringW(sn.pbData, sn.cbData, CRYPT_STRING_HEX, nullptr, &chars))
    return CString();
  std::wstring buf(chars + 1, L'\0');
  if (!CryptBinaryToStringW(sn.pbData, sn.cbData, CRYPT_STRING_HEX, &buf[0], &chars)) return CString();
  CString hex = ReverseHexBytes(CString(buf.c_str()));
  hex.Remove(L' ');
  return hex;
}

bool is_sm2(PCCERT_CONTEXT cert) {
  const char* oid = cert->pCertInfo->SignatureAlgorithm.pszObjId;
  return oid && _stricmp(oid, "1.2.156.10197.1.501") == 0;
}

CString without_blanks_and_quotes(CString s) {
  if (s.IsEmpty()) return s;
  s.Remove(L' ');
  s.Remove(L'"');
  return s;
}

}  // namespace

int CManagerCert::GetKeyTypeByCsp(const CString& csp) {
  const CspRow* r = csp_row(csp);
  return r ? r->keyType : 0;
}

CString CManagerCert::GetVidPidByCsp(const CString& csp) {
  const CspRow* r = csp_row(csp);
  return r ? CString(r->deviceId) : CString();
}

CString CManagerCert::GetKeyProviderName(PCCERT_CONTEXT cert, const CString& serial) {
  if (m_suspended.load()) return CString();
  CString key = serial;
  key.MakeUpper();
  {
    kova::MutexLock lock(m_cacheLock);
    auto it = m_providerCache.find(key.GetString());
    if (it != m_providerCache.end()) return it->second;
  }
  CString name;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree)) {
    BYTE buf[1000] = {0};
    DWORD len = sizeof buf;
    if (CryptGetProvParam(prov, PP_NAME, buf, &len, 0)) {
      buf[sizeof buf - 1] = 0;
      name = CString(reinterpret_cast<const char*>(buf));  // the ANSI code page
    }
    if (callerFree) CryptReleaseContext(prov, 0);
  }
  if (!name.IsEmpty() && !serial.IsEmpty()) {
    kova::MutexLock lock(m_cacheLock);
    m_providerCache[key.GetString()] = name;
  }
  return name;
}

int CManagerCert::CertContextParse(PCCERT_CONTEXT cert, tagCertInfo& work, CString& fullSerial) {
  try {
    CString issuer = name_text(cert->pCertInfo->Issuer);
    if (issuer.IsEmpty()) return 0;
    CString issuerCN = CertGetCN(issuer);
    bool ours = false;
    for (const wchar_t* name : kIssuers) ours = ours || issuerCN == name;
    if (!ours) return 0;
    CString subject = name_text(cert->pCertInfo->Subject);
    if (subject.IsEmpty()) return 0;
    subject.MakeUpper();
    subject.Remove(L'"');
    work.strSubject = subject;
    work.strOU = CertGetOU(subject);
    work.strAreaInfo = CertGetProvinceCity(subject);
    work.strOrgSerialNum = CertGetOID1(subject);
    work.strCN = CertGetSubjectCN(subject);
    work.strSerialNum = CertGetSerialHex(cert);
    fullSerial = full_serial(cert);
    work.strO = CertGetO(subject);
    work.strOid26 = CertGetOID26(subject);
    work.strIssuerCN = issuerCN;
    work.tmNotAfter = local_time(cert->pCertInfo->NotAfter);
    work.tmNotBefore = local_time(cert->pCertInfo->NotBefore);
    work.strBusinessCategory = CertGetBusinessCategory(subject);
    work.strMember = without_blanks_and_quotes(CertGetMember(subject));
    work.strG = without_blanks_and_quotes(CertGetG(subject));
    work.strOid1111 = CertGetOID1111(subject);
    work.strOid1113 = CertGetOID1113(subject);
    CString csp = GetKeyProviderName(cert, fullSerial);
    work.nKeyType = GetKeyTypeByCsp(csp);
    work.strPidVid = GetVidPidByCsp(csp);
    work.nExpireState = CertCheckExpiry(cert);
    return 1;
  } catch (...) {
    LOG(ERROR) << "CertContextParse exception: " << kova::CaughtText();
    return 0;
  }
}

int CManagerCert::ScanCertStore() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (!store) {
    // Tried again on the next pass; the list stays as the last pass left it.
    LOG(ERROR) << "CertOpenSystemStore MY failed, error " << GetLastError();
    return 0;
  }
  // The pass builds its list aside and puts it in place whole: a reader
  // meanwhile gets the last pass's list, never part of this one.
  std::vector<tagCertInfo> certs;
  PCCERT_CONTEXT cert = nullptr;
  try {
    tagCertInfo work;  // fields a certificate does not set keep the previous one's
    CString fullSerial;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
      BYTE usage[2] = {0, 0};
      if (CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->pCertInfo, usage, 2)) {
        const bool sm2 = is_sm2(cert);
        struct Use {
          BYTE bit;
          int rsaType, sm2Type;
        };
        for (const Use& use :
             {Use{CERT_DIGITAL_SIGNATURE_KEY_USAGE, 0, 3}, Use{CERT_KEY_ENCIPHERMENT_KEY_USAGE, 1, 4}}) {
          if (!(usage[0] & use.bit) || !CertContextParse(cert, work, fullSerial)) continue;
          work.nCertType = sm2 ? use.sm2Type : use.rsaType;
          if (sm2 && work.nKeyType == 0) {
            std::wstring deviceId;
            work.nKeyType = GetUsbKeyType(deviceId);
            work.strPidVid = work.nKeyType ? CString(deviceId.c_str()) : CString();
          }
          certs.push_back(work);
        }
      }
      Sleep(1);
    }
  } catch (...) {
    // The certificates read so far still make this pass's list.
    LOG(ERROR) << "certificate store scan ended early: " << kova::CaughtText();
    if (cert) CertFreeCertificateContext(cert);
  }
  CertCloseStore(store, 0);

  if (certs.size() == 2 && certs[0].strCN == certs[1].strCN && (certs[0].nCertType == 1 || certs[0].nCertType == 4)) {
    std::swap(certs[0], certs[1]);
  }
  kova::RecursiveMutexLock lock(m_listMutex);
  m_certs = std::move(certs);
  return 1;
}
