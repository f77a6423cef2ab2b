// The SM2 certificate checker over the NetONEX certificate controls.
#include "CertCheckTask.h"

#include <windows.h>

#include <openssl/crypto.h>

#include "Base64.h"
#include "CaughtText.h"
#include "CUser.h"
#include "CertCheckTexts.h"
#include "CertName.h"
#include "KovaLogging.h"
#include "netonex/NetONEX.h"

using certcheck::Bstr;
using certcheck::Check;
using certcheck::ComPtr;
using certcheck::ComScope;
using certcheck::VariantText;

namespace {

const wchar_t kNoCert[] = L"读取签名证书失败，请重插CA";
const wchar_t kLoadFailed[] = L"VomexX控件加载失败";

enum class Open { kOk, kNoControl, kNoCert };

// The collection, the certificate object of the thumbprint and, when asked
// for, the PKCS #7 object; COM is initialised by the caller's scope.
struct Controls {
  ComPtr<ICertificateCollectionX> collection;
  ComPtr<ICertificateX> cert;
  ComPtr<IPKCS7SigX> pkcs7;
};

template <class I>
bool Create(const CLSID& clsid, REFIID iid, ComPtr<I>* out) {
  return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(out->out()))) && *out;
}

std::wstring Wide(const std::string& ansi) {
  CUser u;
  return u.StrToWStr(ansi);
}

std::wstring Base64Of(const std::string& bytes) {
  const std::string b64 = Base64Encode(bytes.data(), bytes.size());
  return std::wstring(b64.begin(), b64.end());
}

}  // namespace

NetonexCheckTask::NetonexCheckTask(std::wstring serial) {
  CUser u;
  m_encDecAnsi = u.WStrToStr(m_encDecStr);
  m_pkcs1Ansi = u.WStrToStr(m_pkcs1Str);
  m_pkcs7Ansi = u.WStrToStr(m_pkcs7Str);
  m_bShowMsg = false;
  m_bCheckCrl = true;
  LoadConfig(false);
  m_encDecAnsi = u.WStrToStr(m_encDecStr);
  m_pkcs1Ansi = u.WStrToStr(m_pkcs1Str);
  m_pkcs7Ansi = u.WStrToStr(m_pkcs7Str);
  FindCertBySerial(serial);
}

NetonexCheckTask::~NetonexCheckTask() { OPENSSL_cleanse(m_pin.data(), m_pin.size()); }

void NetonexCheckTask::FindCertBySerial(const std::wstring& serial) {
  HCERTSTORE store = certcheck::OpenMyStore();
  if (!store) return;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    BYTE usage = 0;
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, &usage, 1)) continue;
    if (std::wstring(CertGetSerialHex(c).GetString()) != serial) continue;
    m_certB64 = certcheck::CertBase64(c);
    CUser u;
    m_thumb = u.WStrToStr(certcheck::CertDigest(c));
    CertFreeCertificateContext(c);
    break;
  }
  CertCloseStore(store, 0);
}

void NetonexCheckTask::SetPin(std::string pin) {
  OPENSSL_cleanse(m_pin.data(), m_pin.size());
  m_pin = std::move(pin);
}

namespace {
// Steps 1 to 5 of every call: the controls created, the selection made and
// the certificate object of the thumbprint found and given the switch and PIN.
Open OpenControls(const std::string& thumb, bool signing, bool with_pkcs7, bool show, const std::string& pin,
                  Controls* c) {
  CLSID collection_id, cert_id, pkcs7_id;
  if (!certcheck::ClassOf(NETONEX_COLLECTION_PROGID, &collection_id) ||
      !certcheck::ClassOf(NETONEX_CERTIFICATE_PROGID, &cert_id) ||
      (with_pkcs7 && !certcheck::ClassOf(NETONEX_PKCS7_PROGID, &pkcs7_id)))
    return Open::kNoControl;
  if (!Create(collection_id, IID_ICertificateCollectionX, &c->collection) ||
      (with_pkcs7 && !Create(pkcs7_id, IID_IPKCS7SigX, &c->pkcs7)))
    return Open::kNoControl;
  c->collection->put_ShowMessage(show ? 1 : 0);
  Check(c->collection->put_SelectValue(signing ? NETONEX_SELECT_SIGNING : NETONEX_SELECT_ENCRYPTION));
  LONG count = 0;
  Check(c->collection->Load(&count));
  Bstr t(Wide(thumb));
  Check(c->collection->ItemByThumbprint(t.get(), c->cert.out()));
  if (!c->cert) return Open::kNoCert;
  c->cert->put_ShowMessage(show ? 1 : 0);
  if (!pin.empty()) {
    Bstr p(Wide(pin));
    Check(c->cert->put_PIN(p.get()));
  }
  return Open::kOk;
}
// The text of a check that could not get as far as its certificate.
bool Opened(Open result, std::wstring& text) {
  switch (result) {
    case Open::kNoControl: text = kLoadFailed; return false;
    case Open::kNoCert: text = kNoCert; return false;
    case Open::kOk: break;
  }
  return true;
}

// A check over the opened controls: without the certificate's thumbprint or
// when the controls do not open, the text says why; `step` does the rest and
// sets the text. A failure of the controls leaves the text as it stood.
template <typename Step>
int RunCheck(const std::string& thumb, bool signing, bool with_pkcs7, bool show, const std::string& pin,
             std::wstring& text, Step step) {
  if (thumb.empty()) {
    text = kNoCert;
    return 0;
  }
  try {
    ComScope com;
    Controls c;
    if (!Opened(OpenControls(thumb, signing, with_pkcs7, show, pin, &c), text)) return 0;
    return step(c) ? 1 : 0;
  } catch (...) {
    LOG(ERROR) << "NetONEX check step failed: " << kova::CaughtText();
    return 0;
  }
}
}  // namespace

int NetonexCheckTask::VerifyPin(CString pin, int* triesLeft, bool forSigning) {
  try {
    if (m_thumb.empty()) return 0;
    ComScope com;
    Controls c;
    if (OpenControls(m_thumb, forSigning, false, m_bShowMsg, "", &c) != Open::kOk) return 0;
    CUser u;
    std::string ansi = u.WStrToStr(std::wstring(pin.GetString()));
    Bstr p(Wide(ansi));
    OPENSSL_cleanse(ansi.data(), ansi.size());
    LONG result = 0;
    Check(c.cert->VerifyPIN(p.get(), &result));
    if (triesLeft) *triesLeft = static_cast<int>(result);
    return 1;
  } catch (...) {
    LOG(ERROR) << "NetONEX PIN check failed: " << kova::CaughtText();
    return 0;
  }
}

int NetonexCheckTask::CheckPkcs1(std::wstring& text) {
  return RunCheck(m_thumb, true, false, m_bShowMsg, m_pin, text, [&](Controls& c) {
    VariantText in(Wide(m_pkcs1Ansi));
    Bstr signature;
    Check(c.cert->SignText(in.get(), signature.out()));
    if (signature.text().empty()) {
      text = L"签名失败";
      return false;
    }
    VariantText sig(signature.text()), signed_bytes(Base64Of(m_pkcs1Ansi));
    LONG code = 0;
    Check(c.cert->VerifyText(sig.get(), signed_bytes.get(), &code));
    if (code != 0) {
      text = L"验签失败 原因=" + std::to_wstring(code);
      return false;
    }
    text = L"正常";
    return true;
  });
}

int NetonexCheckTask::CheckPkcs7(std::wstring& text) {
  return RunCheck(m_thumb, true, true, m_bShowMsg, m_pin, text, [&](Controls& c) {
    VariantText in(Wide(m_pkcs7Ansi));
    Bstr signed_data;
    Check(c.cert->SignTextP7(in.get(), 0, signed_data.out()));
    if (signed_data.text().empty()) {
      text = L"签名失败";
      return false;
    }
    VariantText sd(signed_data.text());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(c.pkcs7->Load(sd.get(), &loaded));
    if (loaded == VARIANT_FALSE) {
      text = L"验签失败 原因:P7签名加载失败";
      return false;
    }
    LONG code = 0;
    Check(c.pkcs7->VerifyResult(&code));
    if (code != 0) {
      text = L"验签失败 原因=" + std::to_wstring(code);
      return false;
    }
    text = L"正常";
    return true;
  });
}

int NetonexCheckTask::CheckStringCrypt(std::wstring& text) {
  return RunCheck(m_thumb, false, false, m_bShowMsg, m_pin, text, [&](Controls& c) {
    VariantText plain(Base64Of(m_encDecAnsi));
    Bstr encrypted, decrypted;
    Check(c.cert->EncryptText(plain.get(), encrypted.out()));
    if (encrypted.text().empty()) {
      text = L"加密失败";
      return false;
    }
    VariantText enc(encrypted.text());
    Check(c.cert->DecryptText(enc.get(), decrypted.out()));
    CUser u;
    std::string b64 = u.WStrToStr(decrypted.text());
    std::string bytes = b64.empty() ? std::string() : Base64Decode(b64);
    const bool same = !b64.empty() && bytes == m_encDecAnsi;
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!same) {
      text = L"解密失败!";
      return false;
    }
    text = L"正常";
    return true;
  });
}

int NetonexCheckTask::CheckFileCrypt(std::wstring& text) {
  if (m_thumb.empty()) {
    text = kNoCert;
    return 0;
  }
  try {
    text = L"正常";
    if (!PrepareTestFiles() && !PrepareTestFiles()) {
      text = L"创建加解密文件失败";
      return 0;
    }
    {
      ComScope com;
      Controls c;
      if (OpenControls(m_thumb, false, false, m_bShowMsg, m_pin, &c) != Open::kOk) {
        text = kLoadFailed;
        return 0;
      }
      Bstr plain(m_encFile), enc(m_decFile), after(m_afterFile);
      LONG code = 0;
      Check(c.cert->EncryptFile(plain.get(), enc.get(), &code));
      if (code != 0) {
        text = L"加密失败";
        return 0;
      }
      Check(c.cert->DecryptFile(enc.get(), after.get(), &code));
      if (code != 0) {
        text = L"解密失败!";
        return 0;
      }
    }
    if (!CompareFiles(m_encFile, m_afterFile)) {
      text = L"解密后的内容不一致";
      return 0;
    }
    DeleteTestFiles();
    text = L"正常";
    return 1;
  } catch (...) {
    LOG(ERROR) << "NetONEX check failed: " << kova::CaughtText();
    text = L"未知异常";
    return 0;
  }
}

int NetonexCheckTask::CheckCertStatus(std::wstring& text) {
  return QueryCertStatus(m_certB64, L"", false, kNoCert, text);
}
