// Keys pressed the moment a pop-up menu is mapped, by a client of the
// test's own that hears of the map from the server and answers at once,
// before the menu's program can have read the map itself. Where the server
// sends those keys is where a quick hand's keys go on a loaded machine.
// Kept apart from the fixture's header: Xlib's names clash with the
// platform's.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kova_test::desktop {

class PopupKeys {
 public:
  // Watches from now on: make it before whatever opens the pop-up.
  PopupKeys();
  ~PopupKeys();
  PopupKeys(const PopupKeys&) = delete;
  PopupKeys& operator=(const PopupKeys&) = delete;
  bool watching() const { return watch_ != nullptr; }
  // The keyboard to the window under the pointer, as when the person works
  // in another program and no window of the program under test holds it.
  bool focus_follows_pointer();
  // Waits for the next pop-up menu to be mapped and at once presses and
  // releases `keys` (X key names: "Down", "Return"), in order; its window
  // id in *popup. False when none is mapped within the time or a key has
  // no key code.
  bool press_at_map(const std::vector<std::string>& keys, unsigned long* popup, int timeout_ms = 20000);

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kova_test::desktop
