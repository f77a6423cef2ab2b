// The binding of one vendor SKF library: its module, the key objects in use
// and every entry point the service calls.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "KeyBytes.h"
#include "skf.h"

// Required entry points, in the order of their groups; a library binds only
// when every one of them is there.
#define SOLVARA_SKF_DEV_MANAGE(X)                                                                                 \
  X(SKF_WaitForDevEvent) X(SKF_CancelWaitForDevEvent) X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_DisConnectDev)    \
  X(SKF_GetDevState) X(SKF_SetLabel) X(SKF_GetDevInfo) X(SKF_LockDev) X(SKF_UnlockDev)
#define SOLVARA_SKF_CALL_CONTROL(X)                                                                   \
  X(SKF_ChangeDevAuthKey) X(SKF_DevAuth) X(SKF_ChangePIN) X(SKF_GetPINInfo) X(SKF_VerifyPIN) X(SKF_UnblockPIN) \
  X(SKF_ClearSecureState)
#define SOLVARA_SKF_APPS_MANAGE(X) \
  X(SKF_CreateApplication) X(SKF_EnumApplication) X(SKF_DeleteApplication) X(SKF_OpenApplication) X(SKF_CloseApplication)
#define SOLVARA_SKF_FILE_MANAGE(X) \
  X(SKF_CreateFile) X(SKF_DeleteFile) X(SKF_EnumFiles) X(SKF_GetFileInfo) X(SKF_ReadFile) X(SKF_WriteFile)
#define SOLVARA_SKF_CONTAINER_MANAGE(X)                                                                       \
  X(SKF_CreateContainer) X(SKF_OpenContainer) X(SKF_DeleteContainer) X(SKF_CloseContainer) X(SKF_EnumContainer) \
  X(SKF_GetContainerType) X(SKF_ExportCertificate) X(SKF_ImportCertificate)
#define SOLVARA_SKF_CRYPT(X)                                                                                       \
  X(SKF_GenRandom) X(SKF_GenExtRSAKey) X(SKF_GenRSAKeyPair) X(SKF_ImportRSAKeyPair) X(SKF_RSASignData)             \
  X(SKF_RSAVerify) X(SKF_RSAExportSessionKey) X(SKF_ExtRSAPubKeyOperation) X(SKF_ExtRSAPriKeyOperation)            \
  X(SKF_GenECCKeyPair) X(SKF_ImportECCKeyPair) X(SKF_ECCSignData) X(SKF_ECCVerify) X(SKF_ECCExportSessionKey)      \
  X(SKF_ExtECCEncrypt) X(SKF_ExtECCDecrypt) X(SKF_ExtECCSign) X(SKF_ExtECCVerify) X(SKF_ExportPublicKey)           \
  X(SKF_ImportSessionKey) X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_EncryptUpdate)                 \
  X(SKF_EncryptFinal) X(SKF_DecryptInit) X(SKF_Decrypt) X(SKF_DecryptUpdate) X(SKF_DecryptFinal) X(SKF_DigestInit) \
  X(SKF_Digest) X(SKF_DigestUpdate) X(SKF_DigestFinal) X(SKF_MacInit) X(SKF_Mac) X(SKF_MacUpdate) X(SKF_MacFinal)
#define SOLVARA_SKF_OPTIONAL(X) \
  X(SKF_RSAPriKeyDecrypt) X(SKF_RSAPubKeyEncrypt) X(SKF_RSAPublicOperation) X(SKF_RSAEncrypt) X(SKF_RSADecrypt) \
  X(SKF_RSAPrvKeyDecrypt) X(SKF_CloseHandle)

// The library's entry points, resolved once for each load of it.
struct SkfEntryPoints {
#define SOLVARA_MEMBER(name) decltype(&::name) m_P##name = nullptr;
  SOLVARA_SKF_DEV_MANAGE(SOLVARA_MEMBER)
  SOLVARA_SKF_CALL_CONTROL(SOLVARA_MEMBER)
  SOLVARA_SKF_APPS_MANAGE(SOLVARA_MEMBER)
  SOLVARA_SKF_FILE_MANAGE(SOLVARA_MEMBER)
  SOLVARA_SKF_CONTAINER_MANAGE(SOLVARA_MEMBER)
  SOLVARA_SKF_CRYPT(SOLVARA_MEMBER)
  SOLVARA_SKF_OPTIONAL(SOLVARA_MEMBER)
#undef SOLVARA_MEMBER
  decltype(&::SKF_ECCDecrypt) m_PSKF_ECCDecrypt = nullptr;      // the standard slot
  decltype(&::SKF_ECCDecrypt) m_PSKF_ECCDecryptDMWZ = nullptr;  // DMWZ keys' own slot
};

// A vendor library as loaded, shared by the bindings of successive key
// refreshes while its file stays the same (freed with its last user).
struct LoadedSkfLibrary;

struct UkeyInterfaces : SkfEntryPoints {
  HMODULE module = nullptr;
  std::shared_ptr<LoadedSkfLibrary> library;
  // The devices this binding connected, disconnected when it goes: the
  // library itself stays loaded for the next refresh.
  std::vector<DEVHANDLE> connected;
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCon = nullptr;
  std::string csp_name;
  std::string dll_path;
  int sm2 = 0;

  UkeyInterfaces() = default;
  UkeyInterfaces(std::string csp, std::string path) : csp_name(std::move(csp)), dll_path(std::move(path)) {}
  ~UkeyInterfaces();
  UkeyInterfaces(const UkeyInterfaces&) = delete;
  UkeyInterfaces& operator=(const UkeyInterfaces&) = delete;

  // Loads the library, or takes the one loaded before when its file has not
  // changed since (same size and last write time).
  bool LoadUkeyDll(const std::string& path);
  // 1 when the library loaded and every required group resolved.
  int ImportUkeyInterfaces(const std::string& path);
  // The library's file is still the one loaded (as LoadUkeyDll tells it).
  bool FileUnchanged() const;
  bool IsVendor(const char* prefix) const { return csp_name.compare(0, std::strlen(prefix), prefix) == 0; }

  // Key primitives: 0 or the SKF code of the failing call (logged).
  ULONG VerifyPin(HAPPLICATION app, const std::string& pin, ULONG* retries);
  // True when the application's user PIN is locked: `verify_result` (of a
  // VerifyPin just made, else 0) says so, or the key reports no tries left.
  // A library that reports no count is not taken for a locked key.
  bool UserPinLocked(HAPPLICATION app, ULONG verify_result);
  // The digests read `data` where it lies; one the SKF length cannot
  // carry (4 GB or more) is refused as SAR_INDATALENERR.
  ULONG DigestData(DEVHANDLE dev, KeyBytes data, ULONG alg, std::vector<BYTE>* digest);
  // SKF_DigestInit, one SKF_DigestUpdate and SKF_DigestFinal.
  ULONG DigestDataMultiPart(DEVHANDLE dev, KeyBytes data, ULONG alg, std::vector<BYTE>* digest);
  ULONG DigestSm3WithZ(HCONTAINER con, DEVHANDLE dev, KeyBytes data, ULONG alg, std::vector<BYTE>* digest);
  ULONG Digest(HANDLE hash, KeyBytes data, std::vector<BYTE>* digest);
  ULONG RsaSign(HCONTAINER con, const std::vector<BYTE>& data, std::vector<BYTE>* signature);
  // r followed by s, 32 bytes each.
  ULONG EccSign(HCONTAINER con, const std::vector<BYTE>& digest, std::vector<BYTE>* signature);
  // With the container's encryption key pair, through the vendor's call the
  // CSP name selects.
  ULONG RsaPrivateDecrypt(HCONTAINER con, const std::vector<BYTE>& input, std::vector<BYTE>* plain);
  ULONG RsaPublicEncrypt(DEVHANDLE dev, HCONTAINER con, RSAPUBLICKEYBLOB* key, const std::vector<BYTE>& input,
                         std::vector<BYTE>* cipher);
  ULONG EccDecrypt(HCONTAINER con, ECCCIPHERBLOB* cipher, std::vector<BYTE>* plain);
};

// Frees the libraries kept loaded for the next refresh that no binding uses.
void ReleaseUnusedSkfLibraries();

// The binding the current key operation uses.
extern UkeyInterfaces* g_readUKey;

// Logs a failed SKF call as the service does and passes its code on.
ULONG SkfFailed(const char* function, ULONG code);
