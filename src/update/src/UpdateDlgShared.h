// What the files of the update dialog share: its texts and small file helpers.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

#include "CUser.h"

namespace update_dlg {

inline constexpr wchar_t kClassName[] = L"My_Kestrovene_Update_ClassName";
inline constexpr wchar_t kMainTitle[] = L"柯斯翎";
inline constexpr wchar_t kMainProgram[] = L"Kestrovane.exe";
inline constexpr wchar_t kTipTitle[] = L"柯斯翎提示";
inline constexpr wchar_t kUpdateTitle[] = L"柯斯翎更新提示";
inline constexpr wchar_t kBoxCaption[] = L"柯斯翎更新提示框";

inline bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::string Narrow(const std::wstring& w) { return CUser().WStrToStr(w); }

inline std::wstring Hms(int seconds, const wchar_t* format) {
  wchar_t text[128] = {0};
  swprintf(text, 128, format, seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

}  // namespace update_dlg
