// The daily download window of the upgrade programs (conf\UpdateTimeCfg.ini)
// and the time it is judged by: the suite server's clock, so that clients
// with a wrong clock behave alike, else the local one. Update and
// KestrovaneUpdate share this code; each keeps its own four values.
#pragma once

#include <ctime>
#include <string>

struct DownloadWindow {
  int StartHour = 0;
  int StarMin = 0;  // spelled as the file spells the key
  int EndHour = 0;
  int EndMin = 0;
};

// Reads the window from <program folder>conf\UpdateTimeCfg.ini, section
// UPDATE_TIME_CFG (defaults 8:00-17:30 for missing keys). Without the file the
// values stay as they are, so a zeroed window is never entered.
void LoadTimeCfg(const std::wstring& program_folder, DownloadWindow* window);

// The 14 digits YYYYMMDDhhmmss of the server's answer as a local time; false
// for another length or fields out of range (hour 0-23, minute and second 0-59,
// year from 1970, month 1-12).
bool ParseServerTime(const std::string& answer, std::time_t* out);
// POST of address:port/vane/QueryCert.asp?ext=time; the local time when the
// server does not answer with a valid time.
std::time_t GetServerTime(const std::string& address, const std::string& port);

// 0 outside the window (the start and end minutes count as outside), else a
// random number of seconds up to the window's end.
int GetRandomDownloadDelayAt(const DownloadWindow& window, const std::tm& now);
int GetRandomDownloadDelay(const DownloadWindow& window, const std::string& address, const std::string& port);

// Uniform in a..b (0 when b < a); one generator for the process, seeded once.
int RandomInRange(int a, int b);

// The local calendar time of t.
std::tm LocalTm(std::time_t t);
// "%Y-%m-%d %H:%M:%S" of a time.
std::wstring FormatLocalTime(std::time_t t);
