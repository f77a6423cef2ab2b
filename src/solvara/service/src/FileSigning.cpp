// File signing and its verification on the key, the XML signature in a
// template, PKCS #7 signing through the "MY" store, and the capability probe.
#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "Base64.h"
#include "CertUtil.h"
#include "KeyList.h"
#include "ServiceLog.h"
#include "SignComponent.h"
#include "ThirdInterface.h"
#include "DeviceTables.h"
#include "xml_file.h"
#include "host/crypt_sign.h"

namespace {
// The signed form of a file: its text converted to UTF-8 piece by piece
// between zero bytes, the zero bytes kept, so that the whole file is covered
// and a text file signs as its UTF-8 text.
std::string signed_form(const std::vector<BYTE>& data, size_t length) {
  std::string out;
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && data[end] != 0) ++end;
    std::string piece(reinterpret_cast<const char*>(data.data()) + start, end - start);
    AnsiToUtf8(piece);
    out += piece;
    if (end >= length) break;
    out += '\0';
    start = end + 1;
  }
  return out;
}

Json::Value ok() {
  Json::Value v(Json::objectValue);
  v["resultCode"] = "0";
  return v;
}
}  // namespace

int CThirdInterface::OnCheckSupport() { return SendReply(StyledJson(ok())) ? 0 : 1; }

int CThirdInterface::OnSignFile() {
  std::vector<BYTE> data;
  size_t length = 0;
  if (!ReadWholeFile(Member("InFile"), &data, &length)) {
    ReplyError("file is not exist");
    return 1;
  }
  const std::string id = Member("CertID");
  if (id.empty()) {
    SignResult r = CallSignComponent("", std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length)), 2);
    if (r.code == 0 && !r.text.empty()) {
      Json::Value reply = ok();
      reply["SignData"] = r.text;
      return SendReply(StyledJson(reply)) ? 0 : 1;
    }
    ReplyError(r.text.empty() ? std::string("vomexx error") : r.text);
    return 1;
  }
  KeySignature k;
  if (SignUtf8WithKey(id, signed_form(data, length), &k) != 0) return 1;
  Json::Value reply = ok();
  reply["SignData"] = k.signature;
  return SendReply(StyledJson(reply)) ? 0 : 1;
}

int CThirdInterface::OnVerifySignedFile() {
  std::vector<BYTE> file;
  size_t length = 0;
  if (!ReadWholeFile(Member("InFile"), &file, &length)) {
    ReplyError("file is not exist");
    return 1;
  }
  const std::string text = signed_form(file, length);
  const std::vector<BYTE> data(text.begin(), text.end());
  const std::string sig_text = Base64Decode(Member("SignValue"));
  std::vector<BYTE> sig(sig_text.begin(), sig_text.end());
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = nullptr;
  if (m_pKeys) {
    g = std::unique_lock<kova::RecursiveMutex>(m_pKeys->Lock());
    e = m_pKeys->FindCertByBase64(Member("Cert"));
  }
  if (!e) {
    ReplyError("no find cert");
    return 1;
  }
  UkeyInterfaces* k = e->binding;
  g_readUKey = k;
  k->hDev = e->hDev;
  k->hApp = e->hApp;
  k->hCon = e->hCon;
  CertHolder h;
  ParseCertificate(e->der.data(), static_cast<DWORD>(e->der.size()), &h.context);
  int sm2 = 0, alg = 1;
  GetCertKeyAlgorithm(h, &sm2);
  GetCertSignAlgorithm(h, &alg);
  if (h.context) CertFreeCertificateContext(h.context);
  k->sm2 = sm2;
  std::vector<BYTE> digest;
  if (!sm2) {
    ULONG rv = alg == 4 ? k->DigestDataMultiPart(e->hDev, data, SGD_SHA256, &digest)
                        : k->DigestData(e->hDev, data, alg == 2 ? SGD_SHA1 : SGD_SM3, &digest);
    if (rv) {
      ReplyError("get Hashdata failed");
      return 1;
    }
    std::vector<BYTE> input;
    if (alg == 2) WriteSha1DigestInfoPrefix(&input);
    input.insert(input.end(), digest.begin(), digest.end());
    RSAPUBLICKEYBLOB blob{};
    ULONG blob_len = sizeof blob;
    rv = k->m_PSKF_ExportPublicKey(e->hCon, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_len);
    if (rv == 0)
      rv = k->m_PSKF_RSAVerify(e->hDev, &blob, input.data(), static_cast<ULONG>(input.size()), sig.data(),
                               static_cast<ULONG>(sig.size()));
    if (rv) {
      SkfFailed("SKF_RSAVerify", rv);
      ReplyError("Verify signedFile failed");
      return 1;
    }
  } else {
    if (k->DigestSm3WithZ(e->hCon, e->hDev, data, SGD_SM3, &digest) != 0) {
      ReplyError("get Hashdata failed");
      return 1;
    }
    ECCPUBLICKEYBLOB blob{};
    ULONG blob_len = sizeof blob;
    ULONG rv = k->m_PSKF_ExportPublicKey(e->hCon, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_len);
    if (rv) {
      SkfFailed("SKF_ExportPublicKey", rv);
      ReplyError("ExportPublicKey failed");
      return 1;
    }
    if (sig.size() < 64) {
      ReplyError("Verify signedFile failed");
      return 1;
    }
    ECCSIGNATUREBLOB s{};
    std::memcpy(s.r + 32, sig.data(), 32);
    std::memcpy(s.s + 32, sig.data() + 32, 32);
    rv = k->m_PSKF_ECCVerify(e->hDev, &blob, digest.data(), static_cast<ULONG>(digest.size()), &s);
    if (rv) {
      SkfFailed("SKF_ECCVerify", rv);
      ReplyError("Verify signedFile failed");
      return 1;
    }
  }
  return SendReply(StyledJson(ok())) ? 0 : 1;
}

namespace {
bool load_xml_text(const std::string& text, TiXmlDocument* doc) {
  return kova::parse_xml(*doc, text, TIXML_ENCODING_LEGACY) && doc->RootElement();
}

bool set_element_text(TiXmlElement* root, const char* name, const std::string& value) {
  TiXmlElement* e = solvara::FindElement(root, name, true);
  if (!e) return false;
  e->Clear();
  e->LinkEndChild(new TiXmlText(value));
  return true;
}

void remove_all(std::string* text, const std::string& what) {
  for (size_t at; (at = text->find(what)) != std::string::npos;) text->erase(at, what.size());
}
}  // namespace

bool FillSignatureTemplate(const std::string& template_path, const std::string& data, const std::string& signature,
                           const std::string& digest, const std::string& cert, std::string* result) {
  TiXmlDocument in;
  if (!load_xml_text(data, &in)) return false;
  std::unique_ptr<TiXmlDocument> tpl = solvara::LoadXmlDocument(template_path);
  if (!tpl) return false;
  TiXmlElement* root = tpl->RootElement();
  if (!set_element_text(root, "DigestValue", digest) || !set_element_text(root, "SignatureValue", signature) ||
      !set_element_text(root, "X509Certificate", cert))
    return false;
  TiXmlElement* object = solvara::FindElement(root, "Object", true);
  if (!object) return false;
  object->InsertEndChild(*in.RootElement());
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  root->Accept(&printer);
  *result = printer.Str();
  remove_all(result, " xmlns=\"\"");
  return true;
}

int CThirdInterface::OnSignDataXML() {
  const std::string data = Member("InData");
  KeySignature k;
  if (SignWithKey(Member("CertID"), data, &k) != 0) return 1;
  if (!k.entry) {
    ReplyError("Unsupported Sign Method");
    return 1;
  }
  const std::string cert = Base64Encode(k.entry->der.data(), k.entry->der.size());
  const char* name = k.entry->binding && k.entry->binding->sm2 ? "\\config\\sm3_sm2.xml"
                     : m_nXmlDigest == 2                       ? "\\config\\sha1_rsa.xml"
                     : m_nXmlDigest == 4                       ? "\\config\\sha256_rsa.xml"
                                                               : "\\config\\sm3_rsa.xml";
  std::string result;
  if (!FillSignatureTemplate(ProgramDir() + name, data, k.signature, k.digest, cert, &result)) {
    ReplyError("SignDataXML data failed");
    return 1;
  }
  Json::Value reply = ok();
  reply["SignData"] = result;
  return SendReply(StyledJson(reply)) ? 0 : 1;
}

int CThirdInterface::OnSignDataByP7() {
  const std::string id = Member("CertID");
  std::string data = Member("InData");
  AnsiToUtf8(data);
  if (id.empty()) {
    const std::string text = CallSignComponentP7(data);
    if (text == "vomexx error") {
      ReplyError(text);
      return 1;
    }
    if (text.empty()) {
      ReplyError("user cancelled or vomexx error");
      return 1;
    }
    Json::Value reply = ok();
    reply["SignData"] = text;
    return SendReply(StyledJson(reply)) ? 0 : 1;
  }
  CertHolder h;
  if (FindMyStoreCertBySerial(id, &h) != 0) {
    ReplyError("no find cert");
    return 1;
  }
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = 68;  // the structure as the 32-bit program declares it
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = h.context;
  para.HashAlgorithm.pszObjId = const_cast<char*>("1.3.14.3.2.26");
  para.cMsgCert = 1;
  para.rgpMsgCert = &h.context;
  const BYTE* blocks[1] = {reinterpret_cast<const BYTE*>(data.data())};
  DWORD sizes[1] = {static_cast<DWORD>(data.size())};
  DWORD size = 0;
  std::vector<BYTE> out;
  BOOL signed_ok = CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &size);
  if (signed_ok) {
    out.resize(size);
    signed_ok = CryptSignMessage(&para, FALSE, 1, blocks, sizes, out.data(), &size);
  }
  const DWORD error = GetLastError();
  CertFreeCertificateContext(h.context);
  if (!signed_ok) {
    SvcLogError("CryptSignMessage failed, error=0x%08lx", static_cast<unsigned long>(error));
    ReplyError("CryptSignMessage failed");
    return 1;
  }
  out.resize(size);
  std::vector<char> text(out.size() * 4 / 3 + 8, 0);
  Base64EncodeRaw(out.data(), static_cast<int>(out.size()), text.data());
  Json::Value reply = ok();
  reply["SignData"] = std::string(text.data());
  return SendReply(StyledJson(reply)) ? 0 : 1;
}
