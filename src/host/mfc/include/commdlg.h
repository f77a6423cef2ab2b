// The common file dialogs (GetOpenFileName / GetSaveFileName), headless: the
// dialog is a modal dialog of the MFC layer that the automation sees as
// "打开" or "另存为"; the user types a Windows path into its file-name edit
// (1152, label "文件名") and confirms with "打开"/"保存" (IDOK).
#pragma once

#include <windows.h>

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_EXPLORER 0x00080000
#define OFN_ENABLESIZING 0x00800000

#define FNERR_BUFFERTOOSMALL 0x3003

// The controls of the file dialog, by their Windows ids.
#define KOVA_OFN_FILE_EDIT 1152   // edt1: the file name
#define KOVA_OFN_TYPE_BOX 1136    // cmb1: the file type (the filter in use)
#define KOVA_OFN_FOLDER_BOX 1137  // cmb2: the folder

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

template <class T>
struct OPENFILENAME_T {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const T* lpstrFilter;  // pairs of description and pattern, each ending in a 0, two 0 at the end
  T* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  T* lpstrFile;        // in: the proposed name; out: the full path
  DWORD nMaxFile;
  T* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const T* lpstrInitialDir;
  const T* lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const T* lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  const T* lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using OPENFILENAMEW = OPENFILENAME_T<wchar_t>;
using OPENFILENAMEA = OPENFILENAME_T<char>;
using LPOPENFILENAMEW = OPENFILENAMEW*;
using LPOPENFILENAMEA = OPENFILENAMEA*;

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
// 0 after a cancel; FNERR_BUFFERTOOSMALL when lpstrFile could not hold the path.
DWORD CommDlgExtendedError();

#ifdef UNICODE
using OPENFILENAME = OPENFILENAMEW;
using LPOPENFILENAME = LPOPENFILENAMEW;
#define GetOpenFileName GetOpenFileNameW
#define GetSaveFileName GetSaveFileNameW
#else
using OPENFILENAME = OPENFILENAMEA;
using LPOPENFILENAME = LPOPENFILENAMEA;
#define GetOpenFileName GetOpenFileNameA
#define GetSaveFileName GetSaveFileNameA
#endif
