// The terminal's parts: what a surface and a program answer to the terminal,
// and the socket between the programs of one machine root and the one that
// owns the terminal.
#pragma once

#include "host/extras.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ui.h"

namespace host::ui::term {

// The running program's file name, as the terminal names a program.
std::wstring program_name();

// A surface's answer to the terminal: "header" (kind, class, title, whether it
// is shown and in front), "screen" (the header line, then what it shows),
// "all" (the header line, then every control), "secret <target>" ("yes" when
// the target is a password edit), "act <action>" (empty when done, else why
// not; waits until the surface has taken the action).
std::wstring answer(Surface& s, const std::wstring& request);
// A program's answer: "tray" (one line a tray icon: its tip), "trayopen <n>"
// (opens the menu of icon n as a right click does; empty or why not).
std::wstring answer_program(const std::wstring& request);

// The machine root's terminal: who owns it and how the others reach it.
// Held while the process owns the terminal; the kernel lets it go with the
// process.
class OwnerLock {
 public:
  // Takes the terminal of the current machine root, or fails at once.
  static std::unique_ptr<OwnerLock> take();
  ~OwnerLock();
  // Listens on the terminal's socket; each program that connects is handed
  // to on_peer with its connected descriptor (same user only).
  bool listen(std::function<void(int fd)> on_peer);

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};
// Connects to the owner of the terminal, or -1.
int connect_owner();

// One message a frame: a first line of tab-separated fields, then a body.
struct Message {
  std::vector<std::string> fields;
  std::string body;
};
bool send_message(int fd, const Message& m);
bool recv_message(int fd, Message* m);  // blocks until a whole message or the end

std::string one_line(const std::wstring& text);  // tabs and line feeds to blanks, UTF-8

}  // namespace host::ui::term
