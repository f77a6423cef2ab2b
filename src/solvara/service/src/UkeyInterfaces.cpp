#include "UkeyInterfaces.h"

#include <cstring>
#include <map>

#include "Base64.h"
#include "ServiceLog.h"
#include "annotated_mutex.h"

UkeyInterfaces* g_readUKey = nullptr;

struct LoadedSkfLibrary {
  HMODULE module = nullptr;
  ULONGLONG size = 0;
  FILETIME written{};
  // Filled by the first binding whose every required group resolved (the
  // vendor-chosen decryption slot aside, which depends on the binding's CSP).
  bool resolved = false;
  SkfEntryPoints entry_points;
  LoadedSkfLibrary(HMODULE m, ULONGLONG s, FILETIME w) : module(m), size(s), written(w) {}
  ~LoadedSkfLibrary() { FreeLibrary(module); }
  LoadedSkfLibrary(const LoadedSkfLibrary&) = delete;
  LoadedSkfLibrary& operator=(const LoadedSkfLibrary&) = delete;
};

namespace {
// Loading a vendor library again for every request cost more than the key's
// own work; a library whose file is unchanged is the same code.
kova::Mutex g_libraries_lock;
std::map<std::string, std::shared_ptr<LoadedSkfLibrary>> g_libraries GUARDED_BY(g_libraries_lock);

bool file_version(const std::string& path, ULONGLONG* size, FILETIME* written) {
  // One look at the path for every request, without opening the file.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  *size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  *written = data.ftLastWriteTime;
  return true;
}

// A hash handle is closed when its digest is done: the library stays loaded
// from one request to the next and would otherwise keep every one.
class HashHandle {
 public:
  explicit HashHandle(UkeyInterfaces* b) : b_(b) {}
  ~HashHandle() {
    if (h && b_->m_PSKF_CloseHandle) b_->m_PSKF_CloseHandle(h);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  HANDLE h = nullptr;

 private:
  UkeyInterfaces* b_;
};

// SKF lengths are 32 bits wide: a longer text would be digested cut short.
bool fits_skf_length(KeyBytes data) { return data.size <= static_cast<size_t>(static_cast<ULONG>(-1)); }

// The default signer identifier of the SM2 signature standard.
const BYTE kDefaultUserId[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

template <class F>
bool resolve(HMODULE module, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(GetProcAddress(module, name));
  if (!*slot) SvcLogError("Initialize GetProcAddress %s failed", name);
  return *slot != nullptr;
}
}  // namespace

ULONG SkfFailed(const char* function, ULONG code) {
  SvcLogError("the Fun %s failed! the ErrorCode is 0x%0x", function, code);
  return code;
}

UkeyInterfaces::~UkeyInterfaces() {
  if (g_readUKey == this) g_readUKey = nullptr;
  if (m_PSKF_DisConnectDev)
    for (DEVHANDLE d : connected) m_PSKF_DisConnectDev(d);
  // A library that is not kept (its file could not be dated) goes with its binding.
  if (module && !library) FreeLibrary(module);
}

bool UkeyInterfaces::LoadUkeyDll(const std::string& path) {
  ULONGLONG size = 0;
  FILETIME written{};
  const bool dated = file_version(path, &size, &written);
  {
    kova::MutexLock g(g_libraries_lock);
    auto it = g_libraries.find(path);
    if (it != g_libraries.end()) {
      const LoadedSkfLibrary& l = *it->second;
      if (dated && l.size == size && l.written.dwLowDateTime == written.dwLowDateTime &&
          l.written.dwHighDateTime == written.dwHighDateTime) {
        library = it->second;
        module = library->module;
        return true;
      }
      // Changed: the old code goes first, so that loading the path reads the new file.
      g_libraries.erase(it);
    }
  }
  module = LoadLibraryA(path.c_str());
  if (!module) {
    SvcLogError("Initialize Load %s Failed ErrorCode = %d", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  if (dated) {
    library = std::make_shared<LoadedSkfLibrary>(module, size, written);
    kova::MutexLock g(g_libraries_lock);
    g_libraries[path] = library;
  }
  return true;
}

bool UkeyInterfaces::FileUnchanged() const {
  ULONGLONG size = 0;
  FILETIME written{};
  return library && file_version(dll_path, &size, &written) && size == library->size &&
         written.dwLowDateTime == library->written.dwLowDateTime &&
         written.dwHighDateTime == library->written.dwHighDateTime;
}

void ReleaseUnusedSkfLibraries() {
  kova::MutexLock g(g_libraries_lock);
  for (auto it = g_libraries.begin(); it != g_libraries.end();) {
    if (it->second.use_count() == 1) it = g_libraries.erase(it);
    else ++it;
  }
}

int UkeyInterfaces::ImportUkeyInterfaces(const std::string& path) {
  if (!LoadUkeyDll(path)) {
    SvcLogError("Import Ukey dll failed ,DLL path=%s", path.c_str());
    return 0;
  }
  if (library) {
    kova::MutexLock g(g_libraries_lock);
    if (library->resolved) {
      static_cast<SkfEntryPoints&>(*this) = library->entry_points;
      m_PSKF_ECCDecrypt = m_PSKF_ECCDecryptDMWZ = nullptr;
      resolve(module, "SKF_ECCDecrypt", IsVendor("DMWZ") ? &m_PSKF_ECCDecryptDMWZ : &m_PSKF_ECCDecrypt);
      return 1;
    }
  }
  // Each group stops at its first missing name.
#define SOLVARA_RESOLVE(name) &&resolve(module, #name, &m_P##name)
#define SOLVARA_GROUP(list, label)                                                      \
  if (!(true list(SOLVARA_RESOLVE))) {                                                 \
    SvcLogError(label "::Import Ukey interfaces failed ,DLL path=%s", path.c_str()); \
    return 0;                                                                          \
  }
  SOLVARA_GROUP(SOLVARA_SKF_DEV_MANAGE, "DevManageInterfaces")
  SOLVARA_GROUP(SOLVARA_SKF_CALL_CONTROL, "CallControlInterfaces")
  SOLVARA_GROUP(SOLVARA_SKF_APPS_MANAGE, "AppsManageInterfaces")
  SOLVARA_GROUP(SOLVARA_SKF_FILE_MANAGE, "FileManageInterfaces")
  SOLVARA_GROUP(SOLVARA_SKF_CONTAINER_MANAGE, "ContainerManageInterfaces")
  SOLVARA_GROUP(SOLVARA_SKF_CRYPT, "LoadCryptInterfaces")
#undef SOLVARA_GROUP
#undef SOLVARA_RESOLVE
#define SOLVARA_OPTIONAL(name) resolve(module, #name, &m_P##name);
  SOLVARA_SKF_OPTIONAL(SOLVARA_OPTIONAL)
#undef SOLVARA_OPTIONAL
  if (library) {
    kova::MutexLock g(g_libraries_lock);
    library->entry_points = *this;
    library->resolved = true;
  }
  resolve(module, "SKF_ECCDecrypt", IsVendor("DMWZ") ? &m_PSKF_ECCDecryptDMWZ : &m_PSKF_ECCDecrypt);
  return 1;
}

ULONG UkeyInterfaces::VerifyPin(HAPPLICATION app, const std::string& pin, ULONG* retries) {
  ULONG rv = m_PSKF_VerifyPIN(app, USER_TYPE, pin.c_str(), retries);
  return rv ? SkfFailed("SKF_VerifyPIN", rv) : 0;
}

bool UkeyInterfaces::UserPinLocked(HAPPLICATION app, ULONG verify_result) {
  if (verify_result == SAR_PIN_LOCKED) return true;
  ULONG max_retries = 0, remaining = 1;
  BOOL default_pin = FALSE;
  return m_PSKF_GetPINInfo && m_PSKF_GetPINInfo(app, USER_TYPE, &max_retries, &remaining, &default_pin) == 0 &&
         remaining == 0;
}

// SKF_Digest twice: for the length, then into a buffer one byte longer.
// The data is only read: the SKF prototype's pointer is not const, but a
// copy of a large text for it would cost as much as the digest.
ULONG UkeyInterfaces::Digest(HANDLE hash, KeyBytes data, std::vector<BYTE>* digest) {
  if (!fits_skf_length(data)) return SkfFailed("SKF_Digest", SAR_INDATALENERR);
  BYTE* in = const_cast<BYTE*>(data.data);
  const ULONG size = static_cast<ULONG>(data.size);
  ULONG len = 0;
  ULONG rv = m_PSKF_Digest(hash, in, size, nullptr, &len);
  if (rv) return SkfFailed("SKF_Digest", rv);
  digest->assign(len + 1, 0);
  rv = m_PSKF_Digest(hash, in, size, digest->data(), &len);
  if (rv) return SkfFailed("SKF_Digest", rv);
  digest->resize(len);
  return 0;
}

ULONG UkeyInterfaces::DigestData(DEVHANDLE dev, KeyBytes data, ULONG alg, std::vector<BYTE>* digest) {
  ECCPUBLICKEYBLOB none{};
  BYTE id[16] = {};
  HashHandle hash(this);
  ULONG rv = m_PSKF_DigestInit(dev, alg, &none, id, 16, &hash.h);
  if (rv) return SkfFailed("SKF_DigestInit", rv);
  return Digest(hash.h, data, digest);
}

ULONG UkeyInterfaces::DigestDataMultiPart(DEVHANDLE dev, KeyBytes data, ULONG alg, std::vector<BYTE>* digest) {
  if (!fits_skf_length(data)) return SkfFailed("SKF_DigestUpdate", SAR_INDATALENERR);
  ECCPUBLICKEYBLOB none{};
  BYTE id[16] = {};
  HashHandle hash(this);
  ULONG rv = m_PSKF_DigestInit(dev, alg, &none, id, 16, &hash.h);
  if (rv) return SkfFailed("SKF_DigestInit", rv);
  rv = m_PSKF_DigestUpdate(hash.h, const_cast<BYTE*>(data.data), static_cast<ULONG>(data.size));
  if (rv) return SkfFailed("SKF_DigestUpdate", rv);
  digest->assign(400, 0);
  ULONG len = 400;
  rv = m_PSKF_DigestFinal(hash.h, digest->data(), &len);
  if (rv) return SkfFailed("SKF_DigestFinal", rv);
  digest->resize(len);
  return 0;
}

ULONG UkeyInterfaces::DigestSm3WithZ(HCONTAINER con, DEVHANDLE dev, KeyBytes data, ULONG alg,
                                     std::vector<BYTE>* digest) {
  ECCPUBLICKEYBLOB blob{};
  ULONG blob_len = sizeof blob;
  ULONG rv = m_PSKF_ExportPublicKey(con, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_len);
  if (rv) {
    SvcLogError("导出公钥失败！ rv=0x%08x", rv);
    return rv;
  }
  blob.BitLen = 256;
  HashHandle hash(this);
  BYTE id[16];
  std::memcpy(id, kDefaultUserId, 16);
  rv = m_PSKF_DigestInit(dev, alg, &blob, id, 16, &hash.h);
  if (rv) return SkfFailed("SKF_DigestInit", rv);
  return Digest(hash.h, data, digest);
}

ULONG UkeyInterfaces::RsaSign(HCONTAINER con, const std::vector<BYTE>& data, std::vector<BYTE>* signature) {
  std::vector<BYTE> in = data;
  ULONG len = 0;
  ULONG rv = m_PSKF_RSASignData(con, in.data(), static_cast<ULONG>(in.size()), nullptr, &len);
  if (rv) return SkfFailed("SKF_RSASignData", rv);
  signature->assign(len + 1, 0);
  rv = m_PSKF_RSASignData(con, in.data(), static_cast<ULONG>(in.size()), signature->data(), &len);
  if (rv) return SkfFailed("SKF_RSASignData", rv);
  signature->resize(len);
  SvcLogInfo("m_PSKF_RSASignData pbData=%s,pbSignature=%s", Base64Encode(data.data(), data.size()).c_str(),
             Base64Encode(signature->data(), signature->size()).c_str());
  return 0;
}

ULONG UkeyInterfaces::EccSign(HCONTAINER con, const std::vector<BYTE>& digest, std::vector<BYTE>* signature) {
  ECCSIGNATUREBLOB sig{};
  std::vector<BYTE> in = digest;
  ULONG rv = m_PSKF_ECCSignData(con, in.data(), static_cast<ULONG>(in.size()), &sig);
  if (rv) return SkfFailed("SKF_ECCSignData", rv);
  // r and s are the last 32 bytes of their 64-byte fields.
  signature->assign(sig.r + 32, sig.r + 64);
  signature->insert(signature->end(), sig.s + 32, sig.s + 64);
  SvcLogInfo("ECCSignDataEx2 pbData=%s,pbSignature=%s", Base64Encode(digest.data(), digest.size()).c_str(),
             Base64Encode(signature->data(), signature->size()).c_str());
  return 0;
}
