// The HD card libraries: GP_COS_JIT.dll (card OS) and GP_IFD.dll (reader).
#pragma once

#include <windows.h>

using PFN_HD_Open = HANDLE(WINAPI*)(int number);
using PFN_HD_Close = int(WINAPI*)(HANDLE);
using PFN_HD_IC_RESET = int(WINAPI*)(HANDLE, BYTE* atr256);
using PFN_HD_GET_BCDSN = int(WINAPI*)(HANDLE, BYTE* serial);
using PFN_Get_Info = int(WINAPI*)(HANDLE, BYTE* info256, WORD* status);
using PFN_Select_File = int(WINAPI*)(HANDLE, BYTE p1, BYTE p2, BYTE length, const BYTE* data, WORD* status);
using PFN_Read_Binary = int(WINAPI*)(HANDLE, BYTE cla, BYTE p1, BYTE p2, BYTE lc, BYTE le, BYTE* out, WORD* status);
using PFN_HD_ReadBinFileNoLen = int(WINAPI*)(HANDLE, BYTE* out, int length);
using PFN_HD_ReadContainerInfoEx = int(WINAPI*)(HANDLE, int dir_id, BYTE* info, int* value);
using PFN_HD_VerifyPin = int(WINAPI*)(HANDLE, const char* pin, int length);
using PFN_HD_ChangePin = int(WINAPI*)(HANDLE, const BYTE* joined, int length);
using PFN_HD_ApduT0 = int(WINAPI*)(HANDLE, const BYTE* cmd, int cmd_len, BYTE* resp, int* resp_len, int flag);
using PFN_HD_GetDescriptor = int(WINAPI*)(HANDLE, char* text, WORD* status);

constexpr WORD kSwOk = 0x9000;
