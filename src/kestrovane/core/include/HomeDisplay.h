// What the home page shows of the last full check and of the server, from
// the times and states given: no control, no clock read here.
#pragma once

#include <atltime.h>

#include <cstdint>
#include <string>

namespace kova {

struct CheckAgeText {
  // Whether a check ever ran: only then is there a day count to store.
  bool counted = false;
  // Whole days from the check's local midnight to `now`; a check in the
  // future (a clock set back) counts as one day.
  int days = 0;
  std::wstring tip;     // "txtHomepageCheckTip"
  std::wstring detail;  // "txtHomepageDetailDsp" when not empty
};
// `last_full_check`: seconds since 1970, 0 or less for never.
CheckAgeText CheckAge(int64_t last_full_check, const ATL::CTime& now);

// The home page's check area while a check runs (mode 1) and once it is
// done (mode 2): which of "btnAllCheck", "btnShowDetail" and "btnNowCheck"
// show (each enabled as it shows), the tip's text, and the detail's text
// (empty: the detail shows the last check's time, when there was one).
struct CheckStateView {
  bool changes = false;  // false for any other mode: the page stays as it is
  bool all_check = false, show_detail = false, now_check = false;
  std::wstring tip, detail;
};
CheckStateView CheckStateViewOf(int mode);

// "上次检测时间:" and the time of the last full check; empty when there was none.
std::wstring LastCheckText(int64_t last_full_check);

// The server label's text in a server state (0 starting, 1 connecting,
// 2 failed, 3 connected to `name`); empty for any other state: the label
// keeps what it shows.
std::wstring ServerStateText(int state, const std::wstring& name);

}  // namespace kova
