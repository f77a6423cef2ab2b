// The RSA certificate checker over the Vomex signing, verification and
// encryption controls.
#include "CertCheckTask.h"

#include <windows.h>

#include "CaughtText.h"
#include "CUser.h"
#include "CertCheckTexts.h"
#include "CertName.h"
#include "KovaLogging.h"
#include "vomex/CACrypt.h"
#include "vomex/CASign.h"
#include "vomex/CAVerify.h"

using certcheck::Bstr;
using certcheck::Check;
using certcheck::ComPtr;
using certcheck::ComScope;
using certcheck::ControlError;

namespace {

const wchar_t kNoSignCert[] = L"读取签名证书失败";
const wchar_t kNoEncCert[] = L"读取加密证书失败";
const wchar_t kLoadFailed[] = L"VomexX控件加载失败";

// One control created on this thread, or the load failure.
template <class I>
bool CreateControl(const wchar_t* progid, REFIID iid, ComPtr<I>* out) {
  CLSID clsid;
  if (!certcheck::ClassOf(progid, &clsid)) return false;
  return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(out->out()))) && *out;
}

// The system's text of an HRESULT, or its number when the system has none.
std::wstring SystemMessage(HRESULT hr) {
  wchar_t buf[512] = {0};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr),
                           0, buf, 512, nullptr);
  std::wstring text(buf, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text.empty() ? CertCheckTask::FormatErrorCode(hr) : text;
}

}  // namespace

CertCheckTask::CertCheckTask(std::wstring name, int keyType) : m_name(std::move(name)), m_keyType(keyType) {
  m_bShowMsg = false;
  m_bCheckCrl = true;
  FindKeyCerts();
  LoadConfig(true);
}

CertCheckTask::~CertCheckTask() = default;

std::wstring CertCheckTask::FormatErrorCode(long code) {
  wchar_t buf[32];
  swprintf_s(buf, 32, L" %x", static_cast<unsigned>(code));
  return buf;
}

void CertCheckTask::FindKeyCerts() {
  HCERTSTORE store = certcheck::OpenMyStore();
  if (!store) return;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    BYTE usage = 0;
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, &usage, 1)) continue;
    // The name text is upper-cased before the common name is cut out of it;
    // the dialog's name is the certificate's own, so they are compared
    // without regard to case.
    const std::wstring cn = certcheck::SubjectCN(c);
    const bool same = lstrcmpiW(cn.c_str(), m_name.c_str()) == 0;
    if (!same) continue;
    if (usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE) {
      m_signCert = certcheck::CertBase64(c);
      m_signThumb = certcheck::CertDigest(c);
      m_signIssuer = certcheck::IssuerCN(c);
      m_signSerial = CertGetSerialHex(c);
    }
    if (usage & (0x10 | CERT_KEY_ENCIPHERMENT_KEY_USAGE)) m_encCert = certcheck::CertBase64(c);
  }
  CertCloseStore(store, 0);
}

int CertCheckTask::CheckPkcs1(std::wstring& text, int mode) { return SignAndVerify(text, mode, false); }
int CertCheckTask::CheckPkcs7(std::wstring& text, int mode) { return SignAndVerify(text, mode, true); }

int CertCheckTask::SignAndVerify(std::wstring& text, int mode, bool pkcs7) {
  if (m_signCert.empty()) {
    text = kNoSignCert;
    return 0;
  }
  const std::wstring& data = pkcs7 ? m_pkcs7Str : m_pkcs1Str;
  bool verifying = false;
  try {
    LONG code = 0;
    Bstr signature, signer;
    {
      ComScope com;
      ComPtr<ICASign> sign;
      if (!CreateControl(VOMEX_CASIGN_PROGID, IID_ICASign, &sign)) {
        text = kLoadFailed;
        return 0;
      }
      sign->SetShowMessage(m_bShowMsg ? 1 : 0);
      if (mode == 0) {
        Bstr cert(m_signCert);
        sign->SetSignCert(cert.get());
      } else if (mode == 1) {
        Bstr thumb(m_signThumb);
        sign->SetSignCertThumbprint(thumb.get());
      }
      Bstr in(data);
      Check(pkcs7 ? sign->SignDataP7(in.get(), &code) : sign->SignData(in.get(), VOMEX_SIGN_TEXT, &code));
      Check(sign->GetSignature(signature.out()));
      if (!pkcs7) Check(sign->GetSignCert(signer.out()));
    }
    if (code != 0) {
      text = L"签名失败,原因:" + FormatErrorCode(code);
      return 0;
    }
    verifying = true;
    {
      ComScope com;
      ComPtr<ICAVerify> verify;
      if (!CreateControl(VOMEX_CAVERIFY_PROGID, IID_ICAVerify, &verify)) {
        text = kLoadFailed;
        return 0;
      }
      verify->SetShowMessage(m_bShowMsg ? 1 : 0);
      if (pkcs7) {
        Check(verify->VerifySignedDataP7(signature.get(), &code));
      } else {
        Bstr in(data);
        Check(verify->VerifySignedData(in.get(), signer.get(), signature.get(), VOMEX_SIGN_TEXT, &code));
      }
    }
    if (code != 0) {
      text = L"验签失败,原因:" + FormatErrorCode(code);
      return 0;
    }
    text = L"正常";
    return 1;
  } catch (const ControlError& e) {
    text = pkcs7 && verifying ? L"验签失败,原因:" + SystemMessage(e.hr) : L"未知异常";
    return 0;
  } catch (...) {
    LOG(ERROR) << "certificate check failed: " << kova::CaughtText();
    text = L"未知异常";
    return 0;
  }
}

int CertCheckTask::CheckStringCrypt(std::wstring& text) { return Crypt(text, false); }
int CertCheckTask::CheckFileCrypt(std::wstring& text) { return Crypt(text, true); }

int CertCheckTask::Crypt(std::wstring& text, bool file) {
  text = L"正常";
  try {
    if (file && !PrepareTestFiles() && !PrepareTestFiles()) {
      text = L"创建加解密文件失败";
      return 0;
    }
    if (m_encCert.empty()) {
      text = kNoEncCert;
      return 0;
    }
    LONG code = 0;
    std::wstring plain;
    {
      ComScope com;
      ComPtr<ICACrypt> crypt;
      if (!CreateControl(VOMEX_CACRYPT_PROGID, IID_ICACrypt, &crypt)) {
        text = kLoadFailed;
        return 0;
      }
      Check(crypt->SetShowMessage(m_bShowMsg ? 1 : 0));
      Bstr cert(m_encCert);
      crypt->SetEncCert(cert.get());
      if (file) {
        Bstr plain_path(m_encFile), enc_path(m_decFile), after_path(m_afterFile);
        Check(crypt->EncryptFile(plain_path.get(), enc_path.get(), &code));
        if (code != 0) {
          text = L"加密失败,原因:" + FormatErrorCode(code);
          return 0;
        }
        Check(crypt->DecryptFile(enc_path.get(), after_path.get(), &code));
      } else {
        Bstr in(m_encDecStr), encrypted, decrypted;
        Check(crypt->EncryptString(in.get(), &code));
        if (code != 0) {
          text = L"加密失败,原因:" + FormatErrorCode(code);
          return 0;
        }
        Check(crypt->GetEncryptedString(encrypted.out()));
        Check(crypt->DecryptString(encrypted.get(), &code));
        Check(crypt->GetDecryptedString(decrypted.out()));
        plain = decrypted.text();
      }
    }
    if (code != 0) {
      text = L"解密失败,原因:" + FormatErrorCode(code);
      return 0;
    }
    if (file ? !CompareFiles(m_encFile, m_afterFile) : plain != m_encDecStr) {
      text = L"解密后的内容不一致";
      return 0;
    }
    if (file) DeleteTestFiles();
    text = L"正常";
    return 1;
  } catch (...) {
    LOG(ERROR) << "certificate check failed: " << kova::CaughtText();
    text = L"未知异常";
    return 0;
  }
}

int CertCheckTask::CheckCertStatus(std::wstring& text) {
  // The authority's "TAVO_" roots answer by serial number, all others by certificate.
  std::wstring issuer = m_signIssuer;
  const bool by_serial = issuer.find(L"TAVO_") != std::wstring::npos;
  return QueryCertStatus(m_signCert, std::wstring(m_signSerial.GetString()), by_serial, kNoSignCert, text);
}
