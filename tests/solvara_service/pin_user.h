// The user at the service's PIN dialog, on a thread of the test.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "host/ui.h"

// The user at the PIN dialog: types each PIN in turn (answering the wrong-PIN
// box after each), then cancels when `cancel_at_end`. Keeps the boxes' texts.
class PinUser {
 public:
  PinUser(std::vector<std::wstring> pins, bool cancel_at_end) {
    thread_ = std::thread([this, pins, cancel_at_end] {
      auto dlg = host::ui::wait_for(host::ui::Kind::Dialog, L"PIN码");
      if (!dlg) return;
      for (const auto& pin : pins) {
        dlg->type(L"1007", pin);
        dlg->click(L"1");
        // The wrong-PIN box, unless the PIN was right and the dialog closed.
        host::ui::SurfacePtr box;
        for (int waited = 0; !box && waited < 3000 && dlg->is_open(); waited += 20)
          box = host::ui::wait_for(
              [&](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Box && s.matches(L"机会"); }, 20);
        if (!box) return;
        for (const auto& t : box->texts())
          if (t.find(L"机会") != std::wstring::npos) boxes.push_back(t);
        box->click(L"确定");
        for (int i = 0; i < 2000 && box->is_open(); ++i) Sleep(1);
      }
      if (cancel_at_end) dlg->click(L"2");
    });
  }
  ~PinUser() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::wstring> boxes;

 private:
  std::thread thread_;
};
