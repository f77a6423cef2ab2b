// CUser: the one converter between UTF-16 text, the ANSI code page (GBK) and
// UTF-8.
//
// A pointer returned by WideToAnsi, AnsiToWide, WStrToAnsi or StrToWide stays
// valid until the next of these four calls on the same object or its end;
// each of them first frees both held results. The string-returning forms give
// copies. A character the ANSI code page lacks becomes its default character.
// A null text converts as the empty text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class CUser {
 public:
  CUser();
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;
  virtual ~CUser();

  void FreeBuffers();

  char* WideToAnsi(const wchar_t* text);
  wchar_t* AnsiToWide(const char* text);
  char* WStrToAnsi(const std::wstring& text);
  wchar_t* StrToWide(const std::string& text);

  std::string WStrToStr(const std::wstring& text);
  std::wstring StrToWStr(const std::string& text);

  // Through UTF-16; the result ends at the first zero character of the input.
  std::string AnsiToUtf8(const std::string& text);
  std::string Utf8ToAnsi(const std::string& text);
  // UTF-16 text and UTF-8, whole (a zero character is kept); bytes that are not
  // UTF-8 become U+FFFD.
  std::string WStrToUtf8(const std::wstring& text);
  std::wstring Utf8ToWStr(const std::string& text);

  // The string's own characters, unconverted.
  const char* StrToAnsi(const std::string& text);

  // Low 32 bits of the file's size; 0 for an empty file and for one that
  // cannot be opened.
  int GetFileLength(std::wstring path);

 private:
  char* narrow_ = nullptr;
  wchar_t* wide_ = nullptr;
};

// Formats into a destination of 256 characters (terminator included); a text
// that does not fit leaves the destination empty and gives -1.
int FormatText(char* dest, const char* format, ...);
// Formats into a destination of `dest_size` wide characters (terminator
// included); a text that does not fit leaves it empty and gives -1.
int FormatTextW(wchar_t* dest, size_t dest_size, const wchar_t* format, va_list args);
