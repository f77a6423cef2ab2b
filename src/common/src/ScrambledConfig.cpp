#include "ScrambledConfig.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "CUser.h"

unsigned char DescrambleByte(unsigned char b) { return static_cast<unsigned char>(b - kScrambleConstant); }
unsigned char ScrambleByte(unsigned char b) { return static_cast<unsigned char>(b + kScrambleConstant); }

bool DescrambleCfgFile(const std::string& scrambled, const std::string& plain) {
  CUser u;
  std::wstring wide = u.StrToWStr(scrambled);
  if (!PathFileExistsW(wide.c_str())) return false;
  FILE* in = nullptr;
  if (fopen_s(&in, scrambled.c_str(), "rb") != 0 || !in) return false;
  long length = -1;
  if (std::fseek(in, 0, SEEK_END) == 0) length = std::ftell(in);
  if (length < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    return false;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1, 0);
  size_t got = std::fread(bytes.data(), 1, static_cast<size_t>(length), in);
  bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  // A short read (a folder, a file that shrank) must not pass for the whole file.
  if (read_error || got != static_cast<size_t>(length)) return false;
  for (size_t i = 0; i < got; ++i) bytes[i] = DescrambleByte(bytes[i]);

  FILE* out = nullptr;
  if (fopen_s(&out, plain.c_str(), "wb") != 0 || !out) return false;
  size_t put = got ? std::fwrite(bytes.data(), 1, got, out) : 0;
  bool ok = std::fclose(out) == 0 && put == got;
  return ok;
}

std::string MakePlainTempCopy(const std::string& scrambled) {
  WCHAR temp[MAX_PATH] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring folder = n > 0 && n < MAX_PATH ? std::wstring(temp, n) : std::wstring();
  size_t bs = folder.find_last_of(L'\\');
  folder = bs == std::wstring::npos ? std::wstring() : folder.substr(0, bs + 1);

  char name[64] = {};
  GUID g{};
  if (CoCreateGuid(&g) == S_OK) {
    std::snprintf(name, sizeof name, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  } else {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    std::snprintf(name, sizeof name, "%04u%02u%02u%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
  }
  CUser u;
  std::wstring path = folder + u.StrToWStr(name) + L".";

  size_t dot = scrambled.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = scrambled.substr(dot + 1);
  const char* plain_ext = nullptr;
  for (const auto& pair : g_ScrambledExtMap) {
    if (ext == pair.scrambled) {
      plain_ext = pair.plain;
      break;
    }
  }
  if (!plain_ext) return "";
  std::string plain = u.WStrToStr(path) + plain_ext;
  return DescrambleCfgFile(scrambled, plain) ? plain : "";
}

PlainTempCopy::PlainTempCopy(const std::string& scrambled) : path_(MakePlainTempCopy(scrambled)) {}

PlainTempCopy::~PlainTempCopy() {
  if (!path_.empty()) DeleteFileA(path_.c_str());
}
