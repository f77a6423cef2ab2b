// The user at the screen for a test: answers the dialogs and boxes by rules
// in the host::ui script syntax while it lives, from a clean history.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ui.h"

namespace kova_test {

class ScriptedUser {
 public:
  ScriptedUser() : r_(std::make_shared<host::ui::ScriptedResponder>()) {
    host::ui::clear_history();
    host::ui::set_responder(r_);
  }
  ~ScriptedUser() { host::ui::set_responder(nullptr); }
  ScriptedUser(const ScriptedUser&) = delete;
  ScriptedUser& operator=(const ScriptedUser&) = delete;

  void rule(const std::wstring& line) { EXPECT_TRUE(r_->add_rule(line)) << "bad rule"; }
  // Types the PIN into every PIN dialog of the key controls.
  void pin(const std::wstring& p) { rule(L"always dialog 请输入用户PIN码 => type 1001 " + p + L"; click 1"); }
  size_t rules_left() const { return r_->rules_left(); }
  // The surfaces shown so far with a text that contains `pattern`.
  static std::vector<host::ui::Record> shown(const std::wstring& pattern) {
    std::vector<host::ui::Record> out;
    for (auto& r : host::ui::history())
      for (auto& t : r.texts)
        if (t.find(pattern) != std::wstring::npos) {
          out.push_back(r);
          break;
        }
    return out;
  }

 private:
  std::shared_ptr<host::ui::ScriptedResponder> r_;
};

}  // namespace kova_test
