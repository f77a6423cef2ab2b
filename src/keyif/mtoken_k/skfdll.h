// The binding of the Longmai GM/T 0016 SKF library.
#pragma once

#include <windows.h>

// GM/T 0016 handles and the entry points mToken_K calls.
using DEVHANDLE = void*;
using HAPPLICATION = void*;
using HCONTAINER = void*;
using PFN_SKF_EnumDev = ULONG(WINAPI*)(BOOL, LPSTR, ULONG*);
using PFN_SKF_ConnectDev = ULONG(WINAPI*)(LPCSTR, DEVHANDLE*);
using PFN_SKF_DisConnectDev = ULONG(WINAPI*)(DEVHANDLE);
using PFN_SKF_GetDevInfo = ULONG(WINAPI*)(DEVHANDLE, void*);
using PFN_SKF_ChangePIN = ULONG(WINAPI*)(HAPPLICATION, ULONG, LPCSTR, LPCSTR, ULONG*);
using PFN_SKF_VerifyPIN = ULONG(WINAPI*)(HAPPLICATION, ULONG, LPCSTR, ULONG*);
using PFN_SKF_EnumApplication = ULONG(WINAPI*)(DEVHANDLE, LPSTR, ULONG*);
using PFN_SKF_OpenApplication = ULONG(WINAPI*)(DEVHANDLE, LPCSTR, HAPPLICATION*);
using PFN_SKF_CloseApplication = ULONG(WINAPI*)(HAPPLICATION);
using PFN_SKF_CreateFile = ULONG(WINAPI*)(HAPPLICATION, LPCSTR, ULONG, ULONG, ULONG);
using PFN_SKF_DeleteFile = ULONG(WINAPI*)(HAPPLICATION, LPCSTR);
using PFN_SKF_EnumFiles = ULONG(WINAPI*)(HAPPLICATION, LPSTR, ULONG*);
using PFN_SKF_GetFileInfo = ULONG(WINAPI*)(HAPPLICATION, LPCSTR, void*);
using PFN_SKF_ReadFile = ULONG(WINAPI*)(HAPPLICATION, LPCSTR, ULONG, ULONG, BYTE*, ULONG*);
using PFN_SKF_WriteFile = ULONG(WINAPI*)(HAPPLICATION, LPCSTR, ULONG, BYTE*, ULONG);
using PFN_SKF_OpenContainer = ULONG(WINAPI*)(HAPPLICATION, LPCSTR, HCONTAINER*);
using PFN_SKF_CloseContainer = ULONG(WINAPI*)(HCONTAINER);
using PFN_SKF_EnumContainer = ULONG(WINAPI*)(HAPPLICATION, LPSTR, ULONG*);
using PFN_SKF_ExportCertificate = ULONG(WINAPI*)(HCONTAINER, BOOL, BYTE*, ULONG*);

// GM/T 0016 DEVINFO: byte-packed, 294 bytes; the fields read here by offset.
constexpr size_t kDevInfoSize = 294;
constexpr size_t kDevInfoLabel = 130;
constexpr size_t kDevInfoTotalSpace = 214;
constexpr size_t kDevInfoFreeSpace = 218;
// FILEATTRIBUTE: FileName[32], FileSize, ReadRights, WriteRights.
constexpr size_t kFileAttributeSize = 44;
constexpr size_t kFileAttributeSizeField = 32;

class CBaseDll {
 public:
  CBaseDll() = default;
  CBaseDll(const CBaseDll&) = delete;
  CBaseDll& operator=(const CBaseDll&) = delete;
  virtual ~CBaseDll();
  virtual BOOL Load(LPCSTR file_name);

 protected:
  HMODULE m_hModule = nullptr;
};

class skfdll : public CBaseDll {
 public:
  BOOL Load(LPCSTR file_name) override;

  // Slots in lookup order; the ones mToken_K does not call stay opaque.
  FARPROC SKF_WaitForDevEvent = nullptr;
  FARPROC SKF_CancelWaitForDevEvent = nullptr;
  PFN_SKF_EnumDev SKF_EnumDev = nullptr;
  PFN_SKF_ConnectDev SKF_ConnectDev = nullptr;
  PFN_SKF_DisConnectDev SKF_DisConnectDev = nullptr;
  FARPROC SKF_GetDevState = nullptr;
  FARPROC SKF_SetLabel = nullptr;
  PFN_SKF_GetDevInfo SKF_GetDevInfo = nullptr;
  FARPROC SKF_LockDev = nullptr;
  FARPROC SKF_UnlockDev = nullptr;
  FARPROC SKF_Transmit = nullptr;
  FARPROC SKF_ChangeDevAuthKey = nullptr;
  FARPROC SKF_DevAuth = nullptr;
  PFN_SKF_ChangePIN SKF_ChangePIN = nullptr;
  FARPROC SKF_GetPINInfo = nullptr;
  PFN_SKF_VerifyPIN SKF_VerifyPIN = nullptr;
  FARPROC SKF_UnblockPIN = nullptr;
  FARPROC SKF_ClearSecureState = nullptr;
  FARPROC SKF_CreateApplication = nullptr;
  PFN_SKF_EnumApplication SKF_EnumApplication = nullptr;
  FARPROC SKF_DeleteApplication = nullptr;
  PFN_SKF_OpenApplication SKF_OpenApplication = nullptr;
  PFN_SKF_CloseApplication SKF_CloseApplication = nullptr;
  PFN_SKF_CreateFile SKF_CreateFile = nullptr;
  PFN_SKF_DeleteFile SKF_DeleteFile = nullptr;
  PFN_SKF_EnumFiles SKF_EnumFiles = nullptr;
  PFN_SKF_GetFileInfo SKF_GetFileInfo = nullptr;
  PFN_SKF_ReadFile SKF_ReadFile = nullptr;
  PFN_SKF_WriteFile SKF_WriteFile = nullptr;
  FARPROC SKF_CreateContainer = nullptr;
  FARPROC SKF_DeleteContainer = nullptr;
  PFN_SKF_OpenContainer SKF_OpenContainer = nullptr;
  PFN_SKF_CloseContainer SKF_CloseContainer = nullptr;
  PFN_SKF_EnumContainer SKF_EnumContainer = nullptr;
  FARPROC SKF_GetContainerType = nullptr;
  FARPROC SKF_ImportCertificate = nullptr;
  PFN_SKF_ExportCertificate SKF_ExportCertificate = nullptr;
};
