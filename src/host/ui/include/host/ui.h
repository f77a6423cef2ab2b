// The user at the screen. Every message box, dialog and window that opens
// registers here as a Surface; tests (and whole-program runs, through a
// script file) see what was shown and act on it as a user would.
//
// Responders answer surfaces as they open: the scripted responder follows
// rules (given in code, or one rule a line in the file named by
// KOVA_UI_SCRIPT), the terminal responder asks a person on the terminal
// (KOVA_UI=terminal).
//
// Script lines:   <what> <pattern> => <action> [; <action> ...]
//   what:    box | dialog | window | any      (the kind of surface)
//   pattern: text the class, the title or one of the texts contains; * = any
//   action:  click <name or id> | type <name or id> <text> | button <caption>
//            | close | keep        (keep: leave it open; the rule stays)
// A rule answers one surface and is then used up, unless its line starts with
// "always". Empty lines and lines starting with # are ignored.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/window.h"

namespace host::ui {

enum class Kind { Box, Dialog, Window, Menu };
const wchar_t* kind_name(Kind k);

// A shown thing. Its methods may be called from any thread: they run on the
// thread that owns the surface and report false once it has closed.
class Surface : public std::enable_shared_from_this<Surface> {
 public:
  virtual ~Surface() = default;
  virtual Kind kind() const = 0;
  virtual HWND hwnd() const = 0;
  virtual std::wstring class_name() const = 0;
  virtual std::wstring title() const = 0;
  // The texts the user sees (message, labels, button captions, edit contents).
  virtual std::vector<std::wstring> texts() const = 0;
  // A readable tree of the controls, one line each: kind, name or id, text, state.
  virtual std::wstring dump() const = 0;
  // Press a control (or button of a box) by name, id or caption.
  virtual bool click(const std::wstring& target) = 0;
  // Type into an edit by name or id (replaces its text).
  virtual bool type(const std::wstring& target, const std::wstring& text) = 0;
  // The window's close box.
  virtual bool close() = 0;
  virtual bool is_open() const = 0;

  // True when the class, the title or one of the texts contains `pattern`.
  bool matches(const std::wstring& pattern) const;
};
using SurfacePtr = std::shared_ptr<Surface>;

// What was shown, as it was when it opened, and how it ended.
struct Record {
  Kind kind;
  std::wstring class_name;
  std::wstring title;
  std::vector<std::wstring> texts;
  int result = 0;
};

class Responder {
 public:
  virtual ~Responder() = default;
  // Called on the surface's own thread, from its loop, right after it opened.
  virtual void on_open(Surface& s) = 0;
};

// Waits until what was queued to the surface's thread before now has run
// (a posted click has been handled or has opened its dialog), the surface
// closed, or timeout_ms of real time passed.
void settle(Surface& s, DWORD timeout_ms = 5000);

class ScriptedResponder : public Responder {
 public:
  // One rule in the script syntax above; false when it does not parse.
  bool add_rule(const std::wstring& line);
  bool load_file(const std::string& path);
  void on_open(Surface& s) override;
  size_t rules_left() const;

 private:
  struct Rule {
    bool always = false;
    int kind = -1;  // -1 any, else Kind
    std::wstring pattern;
    std::vector<std::vector<std::wstring>> actions;
    unsigned long id = 0;  // tells a rule from an equal one
  };
  mutable std::mutex mu_;
  unsigned long next_id_ = 0;
  std::vector<Rule> rules_;
};

// A person at the terminal (standard input, prompts on standard error; a
// pipe works too). The surfaces that open queue up; one thread of its own
// asks about the newest one still open, so that the surfaces' threads keep
// running while the person thinks, and an action that a surface carries out
// later (a posted click) takes effect. "keep" leaves a surface to itself; at
// the end of the input the responder stops asking.
class TerminalResponder : public Responder {
 public:
  TerminalResponder();
  // Reads lines from `in_fd` and writes prompts to `out_fd` (for tests).
  TerminalResponder(int in_fd, int out_fd);
  ~TerminalResponder() override;
  void on_open(Surface& s) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Surfaces call these.
void opened(const SurfacePtr& s);
void closed(Surface* s, int result);

// The responder in use (set_responder(nullptr) removes it). At start the
// environment decides: KOVA_UI_SCRIPT gives a scripted responder, KOVA_UI=terminal
// the terminal responder; otherwise surfaces wait for a test to act.
void set_responder(std::shared_ptr<Responder> r);
std::shared_ptr<Responder> responder();

std::vector<SurfacePtr> open_surfaces();
// Waits (up to timeout_ms of real time) until an open surface satisfies pred.
SurfacePtr wait_for(const std::function<bool(Surface&)>& pred, DWORD timeout_ms = 20000);
SurfacePtr wait_for(Kind kind, const std::wstring& pattern, DWORD timeout_ms = 20000);
// Everything shown so far in this process, oldest first.
std::vector<Record> history();
void clear_history();

// Helpers for surfaces over a control tree.
std::wstring dump_line(int depth, const std::wstring& kind, const std::wstring& name, const std::wstring& text,
                       const std::wstring& state = L"");

}  // namespace host::ui
