// Stand-in for MessageWrapper.dll, the customer-service client library.
// InitControl keeps the client folder; StartWeb1800Client starts
// "<client folder>\Web1800Client.exe" with the session's direct number and
// client id. Every call is appended as one line to "MessageWrapper.calls"
// beside the library: the function's name and its arguments separated by
// tabs, texts converted from the ANSI code page to UTF-8, "(null)" for a null
// pointer.
#include <dlfcn.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "annotated_mutex.h"

namespace {
kova::Mutex g_mu;
std::wstring g_client_folder GUARDED_BY(g_mu);

std::string Utf8OfAnsi(const char* text) {
  if (!text) return "(null)";
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], m, nullptr, nullptr);
  out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
  return out;
}

std::wstring WideOfAnsi(const char* text) {
  if (!text) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

void Record(const std::vector<std::string>& fields) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Record), &info) || !info.dli_fname) return;
  std::string path = info.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + "MessageWrapper.calls";
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  kova::MutexLock lock(g_mu);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int InitControl(const char* direct_number, const char* client_folder) {
  Record({"InitControl", Utf8OfAnsi(direct_number), Utf8OfAnsi(client_folder)});
  kova::MutexLock lock(g_mu);
  g_client_folder = WideOfAnsi(client_folder);
  return 0;
}

__attribute__((visibility("default"))) unsigned char StartWeb1800Client(
    int mode, int flags, const char* a3, const char* a4, const char* a5, const char* a6, const char* a7,
    const char* a8, const char* a9, const char* a10, const char* a11, const char* a12, const char* a13,
    const char* a14, const char* a15, const char* a16, const char* a17, const char* a18, const char* a19,
    const char* a20, const char* a21, const char* a22) {
  std::vector<std::string> fields = {"StartWeb1800Client", std::to_string(mode), std::to_string(flags)};
  for (const char* a : {a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22})
    fields.push_back(Utf8OfAnsi(a));
  Record(fields);
  std::wstring folder;
  {
    kova::MutexLock lock(g_mu);
    folder = g_client_folder;
  }
  if (folder.empty()) return 0;
  const std::wstring program = folder + L"\\Web1800Client.exe";
  const std::wstring args = L"session " + WideOfAnsi(a3) + L" " + WideOfAnsi(a4);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", program.c_str(), args.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32 ? 1 : 0;
}

}  // extern "C"
