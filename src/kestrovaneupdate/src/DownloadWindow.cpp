#include "DownloadWindow.h"

#include <windows.h>

#include <random>

#include "entry_guard.h"
#include "HttpClient.h"
#include "annotated_mutex.h"

void LoadTimeCfg(const std::wstring& program_folder, DownloadWindow* window) {
  if (!window) return;
  const std::wstring ini = program_folder + L"conf\\UpdateTimeCfg.ini";
  if (GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  try {
    auto read = [&](const wchar_t* key, int fallback) {
      return static_cast<int>(GetPrivateProfileIntW(L"UPDATE_TIME_CFG", key, fallback, ini.c_str()));
    };
    window->StartHour = read(L"StartHour", 8);
    window->StarMin = read(L"StarMin", 0);
    window->EndHour = read(L"EndHour", 17);
    window->EndMin = read(L"EndMin", 30);
  } catch (...) {
    kova::ReportCaught("reading the download window");
    *window = DownloadWindow{7, 45, 16, 0};
  }
}

bool ParseServerTime(const std::string& answer, std::time_t* out) {
  if (answer.size() != 14) return false;
  auto field = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (answer[i] < '0' || answer[i] > '9') break;
      v = v * 10 + (answer[i] - '0');
    }
    return v;
  };
  std::tm t{};
  t.tm_year = field(0, 4);
  t.tm_mon = field(4, 2);
  t.tm_mday = field(6, 2);
  t.tm_hour = field(8, 2);
  t.tm_min = field(10, 2);
  t.tm_sec = field(12, 2);
  // A clock never reads 24:00 or :60; such an answer is garbage, not a time.
  if (t.tm_year < 1970 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
    return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  std::time_t result = std::mktime(&t);
  if (result == static_cast<std::time_t>(-1)) return false;
  if (out) *out = result;
  return true;
}

std::time_t GetServerTime(const std::string& address, const std::string& port) {
  std::time_t now = std::time(nullptr);
  try {
    std::string answer;
    HttpClient http;
    if (http.Post(address + ":" + port + "/vane/QueryCert.asp?ext=time", "", "", &answer) != 0) return now;
    std::time_t server = 0;
    return ParseServerTime(answer, &server) ? server : now;
  } catch (...) {
    kova::ReportCaught("the server time query");
    return now;
  }
}

int GetRandomDownloadDelayAt(const DownloadWindow& w, const std::tm& now) {
  const int h = now.tm_hour, m = now.tm_min, s = now.tm_sec;
  if (h < w.StartHour || (h == w.StartHour && m <= w.StarMin) || h > w.EndHour || (h == w.EndHour && m >= w.EndMin))
    return 0;
  const int span = (w.EndHour * 3600 + w.EndMin * 60) - (h * 3600 + m * 60 + s);
  if (span <= 0) return 0;
  return RandomInRange(0, span);
}

std::tm LocalTm(std::time_t t) {
  // std::localtime shares one result between threads.
  static kova::Mutex mu;
  kova::MutexLock lock(mu);
  const std::tm* tm = std::localtime(&t);
  return tm ? *tm : std::tm{};
}

int GetRandomDownloadDelay(const DownloadWindow& window, const std::string& address, const std::string& port) {
  return GetRandomDownloadDelayAt(window, LocalTm(GetServerTime(address, port)));
}

int RandomInRange(int a, int b) {
  if (b < a) return 0;
  struct Source {
    kova::Mutex mu;
    std::mt19937 generator GUARDED_BY(mu){std::random_device{}()};
  };
  static Source source;
  kova::MutexLock lock(source.mu);
  return std::uniform_int_distribution<int>(a, b)(source.generator);
}

std::wstring FormatLocalTime(std::time_t t) {
  std::tm local = LocalTm(t);
  wchar_t buf[64] = {0};
  std::wcsftime(buf, 64, L"%Y-%m-%d %H:%M:%S", &local);
  return buf;
}
