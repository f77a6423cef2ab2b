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
//   what:    box | dialog | window | menu | any      (the kind of surface)
//   pattern: text the class, the title or one of the texts contains; * = any
//   action:  click <target> | type <target> <text> | button <caption>
//            | select [<list>] <row> | close | keep  (keep: leave it open)
//   target:  a control's name, id or caption; "<name>@<row>" the control of
//            that name in a list's row (rows counted from 0);
//            "<list id>:<row>" a row of a dialog's list, ":dbl" appended
//            double-clicks it; "sys:<id>" an item of a dialog's system menu
// A rule answers one surface and is then used up, unless its line starts with
// "always". Empty lines and lines starting with # are ignored.
// A rule's actions are carried out one at a time, in order, each once the
// window has taken the one before and takes input again: a click that opens
// a box waits until the box is answered (by a rule of its own) before the
// next action, so "type 1007 1111; click 1; type 1007 12345678; click 1"
// enters a second PIN after the first one's wrong-PIN box. An action the
// window cannot take is skipped; the rest wait while the window is open.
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
  // Whether a person can see it now.
  virtual bool visible() const { return IsWindowVisible(hwnd()) != FALSE; }
  // What a person reads: only what is shown (hidden pages and controls are
  // left out), the rows of a list numbered with their cells, controls of one
  // name told apart by their row. dump() is the whole tree.
  virtual std::wstring screen() const { return dump(); }
  // Why `verb` ("click", "type", "select") on `target` cannot be carried out
  // now, in a person's words; empty when nothing stands in its way.
  virtual std::wstring refusal(const std::wstring& verb, const std::wstring& target) const;
  // Picks a row as a click on it does; an empty list names the first list shown.
  virtual bool select(const std::wstring& list, const std::wstring& row);
  // Whether `target` is an edit whose text the screen hides (a password
  // edit); a dialog's child edit is found by its id.
  virtual bool secret(const std::wstring& target) const;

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
  std::wstring close_reason;  // what the program said when it closed of itself
};

class Responder {
 public:
  virtual ~Responder() = default;
  // Called on the surface's own thread, from its loop, right after it opened.
  virtual void on_open(Surface& s) = 0;
  // Called on the surface's thread once it has closed.
  virtual void on_close(Surface&) {}
};

// Carries out one action (the words of a script action) on s. Empty when it
// was handed to the surface, else why it could not be.
std::wstring act(Surface& s, const std::vector<std::wstring>& action);
// Waits until what was queued to the surface's thread before now has run
// (a posted click has been handled or has opened its dialog), the surface
// closed, or timeout_ms of real time passed. On the surface's own thread it
// returns at once.
void settle(Surface& s, DWORD timeout_ms = 5000);
// The same for a window: until what was queued to its thread has run, or it is gone.
void settle(HWND hwnd, DWORD timeout_ms = 5000);

class ScriptedResponder : public Responder {
 public:
  // One rule in the script syntax above; false when it does not parse.
  bool add_rule(const std::wstring& line);
  bool load_file(const std::string& path);
  void on_open(Surface& s) override;
  size_t rules_left() const;

 private:
  static bool takes_input_again(const std::weak_ptr<Surface>& weak);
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
// pipe works too). The first program of a machine root that asks owns the
// terminal; the others hand their surfaces to it over a socket in the run
// folder and carry out what the person answers. One thread of the owner
// lists the open surfaces of all programs, numbered, shows the one in front
// and asks, so that the surfaces' threads keep running while the person
// thinks. "help" lists the actions. At the end of a terminal's input
// (Ctrl-D) the programs end as at Ctrl-C; at the end of a pipe the responder
// stops asking. Lines left in the run folder's "ui-terminal.notes" (the
// demo's own) and what the programs open are printed at the prompt; while
// "ui-terminal.hold" is there (three minutes at most) the first prompt
// waits, so that what the starter has to say comes before it.
class TerminalResponder : public Responder {
 public:
  TerminalResponder();
  // Reads lines from `in_fd` and writes prompts to `out_fd` (for tests).
  TerminalResponder(int in_fd, int out_fd);
  ~TerminalResponder() override;
  // Takes the machine root's terminal now when nobody has it (else reaches its owner).
  void claim();
  void on_open(Surface& s) override;
  void on_close(Surface& s) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Surfaces call these.
void opened(const SurfacePtr& s);
void closed(Surface* s, int result);

// Why the window is about to close when it closes of itself (its time limit
// ran out, not the person): the terminal tells the person. Said by the
// window's program before it ends the window; forgotten once it has closed.
void set_close_reason(HWND hwnd, const std::wstring& why);
// What set_close_reason said of the window (for responders, while it closes).
std::wstring close_reason(HWND hwnd);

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
