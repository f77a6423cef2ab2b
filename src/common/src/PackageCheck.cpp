#include "PackageCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>

#include "CUser.h"
#include "HttpClient.h"
#include "ZipUnpacker.h"
#include "kova/openssl_ptr.h"

namespace {

// The distinguishing identifier of GM/T 0009 that openssl also uses for SM2.
constexpr char kSm2Id[] = "1234567812345678";
// A signature is a few dozen bytes; anything much larger is no signature.
constexpr unsigned long long kSignatureLimit = 16 * 1024;

std::string narrow(const std::wstring& w) { return CUser().WStrToStr(w); }

std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The whole file, when it holds at most `limit` bytes.
bool read_file(const std::wstring& path, unsigned long long limit, std::string* out) {
  FILE* f = nullptr;
  if (_wfopen_s(&f, path.c_str(), L"rb") != 0 || !f) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    if (out->size() + n > limit) return false;
    out->append(buf, n);
  }
  return !ferror(f);
}

using kova::ossl::Pkey;

Pkey load_public_key(const std::wstring& path) {
  std::string pem;
  if (path.empty() || !read_file(path, kSignatureLimit, &pem)) return nullptr;
  kova::ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (key && !EVP_PKEY_is_a(key.get(), "ED25519") && !EVP_PKEY_is_a(key.get(), "SM2")) key.reset();
  return key;
}

bool signature_verifies(EVP_PKEY* key, const std::string& data, const std::string& sig) {
  const auto* s = reinterpret_cast<const unsigned char*>(sig.data());
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_PKEY_is_a(key, "ED25519")) {
    kova::ossl::MdCtx md(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, in one piece.
    return md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), s, sig.size(), d, data.size()) == 1;
  }
  // The key context carries the identifier and outlives the digest context that borrows it.
  kova::ossl::PkeyCtx pctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, sizeof kSm2Id - 1) != 1) return false;
  kova::ossl::MdCtx md(EVP_MD_CTX_new());
  if (!md) return false;
  EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestVerifyUpdate(md.get(), d, data.size()) == 1 &&
         EVP_DigestVerifyFinal(md.get(), s, sig.size()) == 1;
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

}  // namespace

PackagePolicy LoadPackagePolicy(const std::wstring& program_folder) {
  PackagePolicy p;
  const std::wstring ini = program_folder + L"conf\\PackageCheck.ini";
  const int mb = static_cast<int>(GetPrivateProfileIntW(L"Package", L"MaxSizeMB", 0, ini.c_str()));
  if (mb > 0) p.max_bytes = static_cast<unsigned long long>(mb) << 20;
  wchar_t key[MAX_PATH] = {0};
  GetPrivateProfileStringW(L"Signature", L"PublicKey", L"conf\\PackageKey.pem", key, MAX_PATH, ini.c_str());
  if (key[0] && IsSafeZipEntryName(key)) p.public_key_file = program_folder + key;
  // Only an explicit 0 turns the check off: a missing or garbled setting keeps it.
  wchar_t required[16] = {0};
  GetPrivateProfileStringW(L"Signature", L"Required", L"1", required, 16, ini.c_str());
  p.signature_required = std::wstring(required) != L"0";
  return p;
}

std::string PackageManifest(const std::wstring& name, const std::wstring& version, const std::wstring& sha256) {
  return "kova-package\nname=" + utf8(name) + "\nversion=" + utf8(version) + "\nsha256=" + utf8(lower(sha256)) + "\n";
}

bool IsNewerVersion(const std::wstring& a, const std::wstring& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    auto field = [](const std::wstring& s, size_t* at) {
      unsigned long long v = 0;
      for (; *at < s.size() && s[*at] != L'.'; ++*at)
        if (s[*at] >= L'0' && s[*at] <= L'9' && v < (1ull << 60)) v = v * 10 + static_cast<unsigned>(s[*at] - L'0');
      if (*at < s.size()) ++*at;
      return v;
    };
    const unsigned long long x = field(a, &i), y = field(b, &j);
    if (x != y) return x > y;
  }
  return false;
}

std::wstring GetFileSha256(const std::wstring& path) {
  FILE* f = nullptr;
  if (_wfopen_s(&f, path.c_str(), L"rb") != 0 || !f) return L"";
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  kova::ossl::MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return L"";
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(md.get(), buf, n);
  if (ferror(f)) return L"";
  unsigned char d[32];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), d, &len) != 1) return L"";
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[d[i] >> 4];
    hex += kHex[d[i] & 15];
  }
  return hex;
}

bool FitsOnDrive(const std::wstring& folder, unsigned long long bytes) {
  ULARGE_INTEGER avail{};
  return GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr) && bytes <= avail.QuadPart;
}

bool PackageVouched(const PackagePolicy& policy, const std::wstring& path, const PackageIdentity& identity,
                    const std::wstring& sha256, std::string* reason) {
  // The upgrade programs check on worker threads that the end of the process
  // does not wait for: what OpenSSL keeps for this thread is given back now.
  struct ThreadState {
    ~ThreadState() { OPENSSL_thread_stop(); }
  } thread_state;
  auto refuse = [&](const std::string& why) {
    if (reason) *reason = why + ": " + narrow(path);
    return false;
  };
  LARGE_INTEGER size{};
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool sized = f != INVALID_HANDLE_VALUE && GetFileSizeEx(f, &size);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  if (!sized) {
    return refuse("package missing");
  }
  if (static_cast<unsigned long long>(size.QuadPart) > policy.max_bytes) {
    return refuse("package larger than the limit of " + std::to_string(policy.max_bytes >> 20) + " MB");
  }
  // An older package, even one its publisher signed, would undo the fixes made since.
  if (!identity.installed.empty() && !IsNewerVersion(identity.version, identity.installed)) {
    return refuse("version " + narrow(identity.version) + " is not newer than the installed " +
                  narrow(identity.installed));
  }
  const std::wstring actual = GetFileSha256(path);
  if (actual.empty()) return refuse("package unreadable");
  if (!sha256.empty() && lower(sha256) != actual) {
    return refuse("SHA-256 differs from the version list");
  }
  if (!policy.signature_required) {
    if (reason) *reason = "taken without a signature check (Required=0 in conf\\PackageCheck.ini): " + narrow(path);
    return true;
  }
  Pkey key = load_public_key(policy.public_key_file);
  if (!key) {
    return refuse("signatures are required but no SM2 or Ed25519 public key can be read from " +
                  narrow(policy.public_key_file));
  }
  std::string sig;
  if (!read_file(path + L".sig", kSignatureLimit, &sig) || sig.empty()) {
    return refuse("no signature beside the package");
  }
  // The digest read above stands for the bytes: the signature covers it with the name and version.
  if (!signature_verifies(key.get(), PackageManifest(identity.name, identity.version, actual), sig)) {
    return refuse("the signature does not verify for " + narrow(identity.name) + " " + narrow(identity.version));
  }
  return true;
}

bool FetchPackageSignature(const PackagePolicy& policy, const std::string& url, const std::wstring& path) {
  if (!policy.signature_required) return true;
  const std::wstring sig_path = path + L".sig";
  DeleteFileW(sig_path.c_str());
  std::string body;
  long status = 0;
  HttpClient http;
  http.max_body = kSignatureLimit;
  if (http.Get(url + ".sig", &body, 15, 60, &status) != 0 || status != 200 || body.empty()) return false;
  FILE* f = nullptr;
  if (_wfopen_s(&f, sig_path.c_str(), L"wb") != 0 || !f) return false;
  bool ok = fwrite(body.data(), 1, body.size(), f) == body.size();
  if (fclose(f) != 0) ok = false;
  if (!ok) DeleteFileW(sig_path.c_str());
  return ok;
}

bool IsPackageTrustFile(const std::wstring& program_folder, const PackagePolicy& policy, const std::wstring& path) {
  const std::wstring p = lower(path);
  return p == lower(program_folder + L"conf\\PackageCheck.ini") ||
         (!policy.public_key_file.empty() && p == lower(policy.public_key_file));
}
