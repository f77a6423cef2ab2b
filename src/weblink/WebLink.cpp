// WebLink.dll: the suite's HTTP module. Keeps a log repository of its own.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <memory>

#include "CUser.h"
#include "HttpClient.h"
#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "PackageCheck.h"
#include "entry_guard.h"
#include "ProgramFolder.h"
#include "VersionInfo.h"

KOVA_LOGGING_OWN

#ifndef KOVA_SERVER_HOST
#define KOVA_SERVER_HOST "server.kova.local"
#endif

namespace {

const wchar_t* kDefaultHost = L"" KOVA_SERVER_HOST;

std::string ansi(const std::wstring& w) {
  CUser u;
  return u.WStrToStr(w);
}

std::wstring base_of(const std::wstring& host, const std::wstring& port) {
  std::wstring b = host;
  if (!port.empty() && port != L"80") b += L":" + port + L"/";
  return b;
}

// Writes the whole body; false when the file cannot be created or written.
bool write_file(const wchar_t* path, const std::string& bytes) {
  FILE* f = nullptr;
  if (!path || _wfopen_s(&f, path, L"wb") != 0 || !f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

std::wstring folder_of(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

class KovaHttpImpl : public IKovaHttp {
 public:
  ~KovaHttpImpl() override {}

  void LoadCfg() override try {
    const std::wstring path = ProgramFolder() + L"conf\\ServCfg.dll";
    if (_waccess(path.c_str(), 0) != 0) return;
    wchar_t buf[256];
    GetPrivateProfileStringW(L"ServInfo1", L"ADDRESS", kDefaultHost, buf, 256, path.c_str());
    host_ = buf;
    GetPrivateProfileStringW(L"ServInfo1", L"PORT", L"8181", buf, 256, path.c_str());
    port_ = buf;
    LOG(INFO) << "host:" << ansi(host_) << ":" << ansi(port_);
  } KOVA_ENTRY_END_VOID

  int GetPackageByUrl(const wchar_t* url, const wchar_t* file) override try {
    return Download(url, file, 15, 60);
  } KOVA_ENTRY_END(-1)

  int ReservedOp(const wchar_t*, const wchar_t*) override try { return 0; } KOVA_ENTRY_END(-1)

  int GetVersionInfo(int verType, int verId, const wchar_t* file) override try {
    if (verType < 0) return -1;
    std::wstring url = host_;
    if (!port_.empty() && port_ != L"80") url += L":" + port_;
    url += L"/vane/QueryVer.asp?VerType=" + std::to_wstring(verType);
    if (verId < 1) url += L"&VerId=MAXID";
    std::string body;
    HttpClient http;
    if (http.Get(ansi(url), &body, 15, 60) != 0) {
      LOG(ERROR) << "Post failed: " << ansi(url);
      return -1;
    }
    // Written as a text-mode stream writes on Windows: line feeds become CR LF.
    std::string text;
    for (char c : body) {
      if (c == '\n') text += '\r';
      text += c;
    }
    if (!write_file(file, text)) {
      LOG(ERROR) << "Failed to write file: " << (file ? ansi(file) : std::string());
      return -1;
    }
    return 0;
  } KOVA_ENTRY_END(-1)

  int Get(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t*, const wchar_t*) override try {
    std::wstring url = base_of(host ? host : L"", port ? port : L"") + (path ? path : L"");
    std::string body;
    HttpClient http;
    if (http.Get(ansi(url), &body, 15, 60) != 0) {
      LOG(ERROR) << "Post failed: " << ansi(url);
      return -1;
    }
    return 0;
  } KOVA_ENTRY_END(-1)

  int Post(const wchar_t* host, const wchar_t* port, const wchar_t* path, const wchar_t* fields) override try {
    std::wstring url = base_of(host ? host : L"", port ? port : L"") + (path ? path : L"");
    std::string body;
    HttpClient http;
    if (http.Post(ansi(url), ansi(fields ? fields : L""), "", &body) != 0) {
      LOG(ERROR) << "Post failed: " << ansi(url);
      return -1;
    }
    return 0;
  } KOVA_ENTRY_END(-1)

  int ParseJSON(const wchar_t* file, std::vector<VersionInfo>* list) override try {
    return ::ParseJSON(file, list);
  } KOVA_ENTRY_END(-1)

  void SetServer(std::wstring host, std::wstring port) override try {
    host_ = host;
    port_ = port;
  } KOVA_ENTRY_END_VOID

  int GetSetUpPackageByUrl(const wchar_t* url, const wchar_t* file) override try {
    return Download(url, file, 60, 1800);
  } KOVA_ENTRY_END(-1)

 private:
  // A download counts only when the server answered 200, the whole body
  // stayed within the package limit and fitted on the drive, and reached the
  // file; a failed one leaves no file. The package's signature is fetched
  // beside it when signatures are required.
  int Download(const wchar_t* url, const wchar_t* file, int connect, int total) {
    std::string u = ansi(url ? url : L"");
    const PackagePolicy policy = LoadPackagePolicy(ProgramFolder());
    std::string body;
    long status = 0;
    HttpClient http;
    http.max_body = policy.max_bytes;
    int rc = http.Get(u, &body, connect, total, &status);
    if (rc != 0) {
      if (body.size() > 256) body.resize(256);
      LOG(ERROR) << "Get failed: ret = " << rc << "add=" << u << "response =" << body;
      return -1;
    }
    if (status != 200) {
      LOG(ERROR) << "Get failed: status = " << status << "add=" << u;
      return -1;
    }
    const std::wstring path = file ? file : L"";
    if (!FitsOnDrive(folder_of(path), body.size())) {
      LOG(ERROR) << "No room on the drive for " << body.size() << " bytes: " << ansi(path);
      return -1;
    }
    if (!write_file(file, body)) {
      LOG(ERROR) << "Failed to write file: " << ansi(path);
      if (file) DeleteFileW(file);
      return -1;
    }
    FetchPackageSignature(policy, u, path);
    return 0;
  }

  std::wstring host_ = kDefaultHost;
  std::wstring port_ = L"8181";
};

}  // namespace

KOVA_EXPORT IKovaHttp* __stdcall GetKovaHttp() try {
  return new KovaHttpImpl;
} KOVA_ENTRY_END(nullptr)
