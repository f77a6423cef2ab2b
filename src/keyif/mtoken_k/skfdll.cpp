#include "skfdll.h"

CBaseDll::~CBaseDll() {
  if (m_hModule) FreeLibrary(m_hModule);
}

BOOL CBaseDll::Load(LPCSTR file_name) {
  if (m_hModule) FreeLibrary(m_hModule);
  m_hModule = LoadLibraryA(file_name);
  return m_hModule != nullptr;
}

namespace {
template <class T>
void bind(HMODULE m, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(GetProcAddress(m, name));
}
}  // namespace

BOOL skfdll::Load(LPCSTR file_name) {
  if (!CBaseDll::Load(file_name)) return FALSE;
  HMODULE m = m_hModule;
  bind(m, "SKF_WaitForDevEvent", &SKF_WaitForDevEvent);
  bind(m, "SKF_CancelWaitForDevEvent", &SKF_CancelWaitForDevEvent);
  bind(m, "SKF_EnumDev", &SKF_EnumDev);
  bind(m, "SKF_ConnectDev", &SKF_ConnectDev);
  bind(m, "SKF_DisConnectDev", &SKF_DisConnectDev);
  bind(m, "SKF_GetDevState", &SKF_GetDevState);
  bind(m, "SKF_SetLabel", &SKF_SetLabel);
  bind(m, "SKF_GetDevInfo", &SKF_GetDevInfo);
  bind(m, "SKF_LockDev", &SKF_LockDev);
  bind(m, "SKF_UnlockDev", &SKF_UnlockDev);
  bind(m, "SKF_Transmit", &SKF_Transmit);
  bind(m, "SKF_ChangeDevAuthKey", &SKF_ChangeDevAuthKey);
  bind(m, "SKF_DevAuth", &SKF_DevAuth);
  bind(m, "SKF_ChangePIN", &SKF_ChangePIN);
  bind(m, "SKF_GetPINInfo", &SKF_GetPINInfo);
  bind(m, "SKF_VerifyPIN", &SKF_VerifyPIN);
  bind(m, "SKF_UnblockPIN", &SKF_UnblockPIN);
  bind(m, "SKF_ClearSecureState", &SKF_ClearSecureState);
  bind(m, "SKF_CreateApplication", &SKF_CreateApplication);
  bind(m, "SKF_EnumApplication", &SKF_EnumApplication);
  bind(m, "SKF_DeleteApplication", &SKF_DeleteApplication);
  bind(m, "SKF_OpenApplication", &SKF_OpenApplication);
  bind(m, "SKF_CloseApplication", &SKF_CloseApplication);
  bind(m, "SKF_CreateFile", &SKF_CreateFile);
  bind(m, "SKF_DeleteFile", &SKF_DeleteFile);
  bind(m, "SKF_EnumFiles", &SKF_EnumFiles);
  bind(m, "SKF_GetFileInfo", &SKF_GetFileInfo);
  bind(m, "SKF_ReadFile", &SKF_ReadFile);
  bind(m, "SKF_WriteFile", &SKF_WriteFile);
  bind(m, "SKF_CreateContainer", &SKF_CreateContainer);
  bind(m, "SKF_DeleteContainer", &SKF_DeleteContainer);
  bind(m, "SKF_OpenContainer", &SKF_OpenContainer);
  bind(m, "SKF_CloseContainer", &SKF_CloseContainer);
  bind(m, "SKF_EnumContainer", &SKF_EnumContainer);
  bind(m, "SKF_GetContainerType", &SKF_GetContainerType);
  bind(m, "SKF_ImportCertificate", &SKF_ImportCertificate);
  bind(m, "SKF_ExportCertificate", &SKF_ExportCertificate);
  return TRUE;
}
