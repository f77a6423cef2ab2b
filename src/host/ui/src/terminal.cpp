// The terminal responder. The first program of a machine root that has
// something to ask takes the terminal (the owner); every other program of the
// root hands its surfaces to the owner and carries out the person's answers.
// When the owner ends, a program still running takes the terminal over.
//
// The owner's asking thread lists the open surfaces of all programs,
// numbered, shows the one in front (the newest, or the one the person
// picked) whole once and later only its lines that changed, says when a
// window the person read went without them (and why, when its program said),
// prints what the programs opened and the lines left for the person in the
// run folder, and reads one line at a time. Nothing it prints lands after a
// prompt: it goes on a line of its own and the prompt comes again.
#include "host/extras.h"
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "annotated_mutex.h"
#include "host/codepage.h"
#include "host/ui.h"
#include "responders.h"
#include "terminal_internal.h"

namespace host::ui {
namespace {

using term::Message;

constexpr int kLookMs = 250;     // how often the surface in front is looked at
constexpr int kAnswerMs = 5000;  // how long a program may take to show a surface
constexpr int kActMs = 15000;    // ... or to take an action
// Lines other programs of the machine root leave for the person (the demo's
// own), in the run folder; the owner prints them off the prompt line.
constexpr char kNotesName[] = "ui-terminal.notes";
// While this file is in the run folder (at most three minutes from the start) the
// first prompt waits: whoever started the programs has lines to say before
// the person is asked (the demo's banner, written to the notes first).
constexpr char kHoldName[] = "ui-terminal.hold";
constexpr auto kHoldLimit = std::chrono::minutes(3);

const char kHelp[] =
    "actions (a number first picks the window, as in \"2 click OK\"; without one the window of the prompt):\n"
    "  N                  show window N whole\n"
    "  click NAME         press a button, option, link or menu item (NAME: its name, id or caption;\n"
    "                     NAME@ROW the control of that name in row ROW of a list; LIST:ROW a dialog's list row)\n"
    "  type NAME TEXT     type TEXT into an edit (replaces what it holds); into a password edit the\n"
    "                     line is shown with dots once read: better \"type NAME\" alone, which asks for\n"
    "                     the text without showing it\n"
    "  button CAPTION     press a button of a message box\n"
    "  select [LIST] ROW  pick row ROW of a list (the first list shown when LIST is left out)\n"
    "  close              the window's close box\n"
    "  keep               leave the window to itself (it is no longer shown first; N shows it again)\n"
    "  all                every control of the window, hidden ones too\n"
    "  list               the open windows of all programs\n"
    "  tray               the programs' tray icons; tray N opens the menu of icon N\n"
    "  replug             pull the key out and plug it in again (where the starter offers it)\n"
    "  quit               end the programs as Ctrl-C does; Ctrl-D (the end of input) does the same\n"
    "  help               this list\n"
    "A window is shown whole once; later only the lines that changed are printed.\n";

class Peer;

// A surface as the terminal lists it: of this program or of a peer.
struct Entry {
  int number = 0;
  std::wstring program;
  bool kept = false;
  SurfacePtr local;
  std::shared_ptr<Peer> peer;
  int sid = 0;
  std::wstring header;  // as last seen, for surfaces of peers
};

// Another program of the machine root, connected to the owner.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { ::close(fd_); }
  int fd() const { return fd_; }
  // Sends a request and waits for its answer; nothing when the program does
  // not answer in time or went away.
  std::optional<std::wstring> ask(int sid, const std::wstring& request, int timeout_ms) {
    int req;
    {
      kova::MutexLock lk(mu_);
      if (gone_) return std::nullopt;
      req = ++next_req_;
    }
    if (!send({"ask", std::to_string(req), std::to_string(sid)}, host::utf8(request))) return std::nullopt;
    kova::MutexLock lk(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!gone_ && !replies_.count(req))
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) break;
    auto it = replies_.find(req);
    if (it == replies_.end()) return std::nullopt;
    std::wstring out = host::from_utf8(it->second);
    replies_.erase(it);
    return out;
  }
  void take_reply(int req, std::string body) {
    kova::MutexLock lk(mu_);
    replies_[req] = std::move(body);
    cv_.notify_all();
  }
  void set_gone() {
    kova::MutexLock lk(mu_);
    gone_ = true;
    cv_.notify_all();
  }
  bool gone() {
    kova::MutexLock lk(mu_);
    return gone_;
  }
  bool send(std::vector<std::string> fields, std::string body = {}) {
    kova::MutexLock lk(write_mu_);
    return term::send_message(fd_, Message{std::move(fields), std::move(body)});
  }
  std::wstring program;

 private:
  const int fd_;
  kova::Mutex mu_;
  kova::CondVar cv_;
  std::map<int, std::string> replies_ GUARDED_BY(mu_);
  int next_req_ GUARDED_BY(mu_) = 0;
  bool gone_ GUARDED_BY(mu_) = false;
  kova::Mutex write_mu_;
};

int to_int(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

bool all_digits(const std::wstring& s) {
  return !s.empty() && s.find_first_not_of(L"0123456789") == std::wstring::npos;
}
// A number as the person typed it; 0 when it is not one that could name a window or an icon.
int small_number(const std::wstring& s) { return all_digits(s) && s.size() < 9 ? std::stoi(s) : 0; }

// The lines of `now` that `before` did not have in that order (the changes a
// person has not read yet).
std::vector<std::wstring> changed_lines(const std::vector<std::wstring>& before, const std::vector<std::wstring>& now) {
  const size_t n = before.size(), m = now.size();
  std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = before[i] == now[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::vector<std::wstring> out;
  for (size_t i = 0, j = 0; j < m;) {
    if (i < n && before[i] == now[j]) {
      ++i, ++j;
    } else if (i < n && common[i + 1][j] >= common[i][j + 1]) {
      ++i;
    } else {
      out.push_back(now[j++]);
    }
  }
  return out;
}

std::vector<std::wstring> split_lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find(L'\n', at);
    if (nl == std::wstring::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The terminal columns a text takes.
size_t columns(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) {
    const int w = ::wcwidth(c);
    n += w > 0 ? static_cast<size_t>(w) : 0;
  }
  return n;
}

// Set while the program ends at the console's request (Ctrl-C, quit): the
// terminal then prints no window it has shown before.
std::atomic<bool> g_ending{false};
BOOL WINAPI note_console_event(DWORD) {
  g_ending = true;
  return FALSE;  // the program's own handler (or the default end) goes on
}

}  // namespace

struct TerminalResponder::State : std::enable_shared_from_this<TerminalResponder::State> {
  State(int in, int out) : in_fd(in), out_fd(out), tty(::isatty(in) == 1) {
    // Only what is opened from now on is told.
    opened_at = file_size(host::run_dir() + "/opened.log");
    notes_at = file_size(host::run_dir() + "/" + kNotesName);
  }
  // The first prompt waits for the hold to go; once asked, never again.
  bool held() {
    if (!holding) return false;
    holding = std::chrono::steady_clock::now() - started < kHoldLimit &&
              ::access((host::run_dir() + "/" + kHoldName).c_str(), F_OK) == 0;
    return holding;
  }
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool holding = true;
  const int in_fd, out_fd;
  const bool tty;

  kova::Mutex mu;
  kova::CondVar cv;
  bool stop GUARDED_BY(mu) = false;
  // The surfaces of this program, by the number it gives them.
  std::map<int, std::weak_ptr<Surface>> mine GUARDED_BY(mu);
  int next_sid GUARDED_BY(mu) = 0;
  // Set when this program owns the terminal.
  std::unique_ptr<term::OwnerLock> owner GUARDED_BY(mu);
  // Else the connection to the owner (-1: none yet).
  int link GUARDED_BY(mu) = -1;
  kova::Mutex link_write;
  // The owner's view: every open surface of the machine root, oldest first.
  std::vector<std::shared_ptr<Entry>> entries GUARDED_BY(mu);
  int next_number GUARDED_BY(mu) = 0;
  int front GUARDED_BY(mu) = 0;  // picked by the person or newest opened; 0 = the newest not kept
  std::vector<std::shared_ptr<Peer>> peers GUARDED_BY(mu);
  bool asking GUARDED_BY(mu) = false;
  bool input_ended GUARDED_BY(mu) = false;
  // Surfaces that went since the asking thread last looked, and why (empty: not said).
  struct Departed {
    Entry entry;
    std::wstring why;
  };
  std::vector<Departed> departed GUARDED_BY(mu);

  // Only the asking thread uses what follows.
  std::string input;       // read from in_fd and not yet a whole line
  bool at_prompt = false;  // the last thing written is a prompt, the cursor after it
  std::string prompt_text;
  int prompt_number = 0;                // the window the last prompt asked for
  std::map<int, std::wstring> printed;  // what the person last read of each window
  // The controls whose lines a window's last change printed, and when.
  struct Tick {
    std::set<std::wstring> keys;
    std::chrono::steady_clock::time_point at;
  };
  std::map<int, Tick> ticking;
  std::map<int, std::wstring> gone_why;                        // windows that went, and what was said of it
  std::map<int, std::chrono::steady_clock::time_point> acted;  // the person's last action on a window
  bool show_whole = false;                                     // the person asked for the window in front
  // An action was taken since the last print: the window has settled on
  // what it does with it, so its change shows without waiting for a look.
  bool acted_since = false;
  // The window the person was answering when it went by itself: their next
  // line was most likely typed for it, and goes to no other window.
  int orphan = 0;
  std::chrono::steady_clock::time_point orphan_at;
  off_t opened_at = 0, notes_at = 0;

  static off_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  }

  void write_out(const std::string& text) const {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // What the asking thread tells the person: on a line of its own, never
  // after a prompt the person may be answering.
  void say(const std::string& text) {
    if (text.empty()) return;
    write_out(at_prompt ? "\n" + text : text);
    at_prompt = false;
  }
  void prompt(int number) {
    prompt_text = number ? "[" + std::to_string(number) + "] action (help lists them): "
                         : "(no window open) action (help lists them): ";
    write_out(prompt_text);
    prompt_number = number;
    at_prompt = true;
  }

  // --- who asks ---------------------------------------------------------

  // Owner or connected, taking the terminal over when nobody has it.
  void settle_role() REQUIRES(mu) {
    if (owner || link >= 0 || stop) return;
    for (int attempt = 0; attempt < 100 && !owner && link < 0; ++attempt) {
      // A program whose input has ended hands its surfaces to whoever has the terminal.
      if (auto lock = input_ended ? nullptr : term::OwnerLock::take()) {
        std::weak_ptr<State> weak = shared_from_this();
        if (!lock->listen([weak](int fd) {
              if (auto st = weak.lock())
                st->serve_peer(fd);
              else
                ::close(fd);
            }))
          continue;
        owner = std::move(lock);
        for (auto& [sid, w] : mine)
          if (auto s = w.lock(); s && s->is_open()) add_entry_locked(s, nullptr, sid, L"");
        return;
      }
      int fd = term::connect_owner();
      if (fd >= 0) {
        link = fd;
        std::weak_ptr<State> weak = shared_from_this();
        std::thread([weak, fd] {
          if (auto st = weak.lock()) st->serve_owner(fd);
        }).detach();
        send_link({"hello", term::one_line(term::program_name())});
        for (auto& [sid, w] : mine)
          if (auto s = w.lock(); s && s->is_open()) announce(sid, *s);
        return;
      }
      // The owner is between taking the lock and listening, or has just ended.
      mu.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      mu.lock();
    }
  }

  bool send_link(std::vector<std::string> fields, std::string body = {}) REQUIRES(mu) {
    kova::MutexLock lk(link_write);
    return link >= 0 && term::send_message(link, Message{std::move(fields), std::move(body)});
  }
  void announce(int sid, Surface& s) REQUIRES(mu) {
    send_link({"open", std::to_string(sid)}, host::utf8(term::answer(s, L"header")));
  }

  void add_entry_locked(const SurfacePtr& local, const std::shared_ptr<Peer>& peer, int sid, const std::wstring& header)
      REQUIRES(mu) {
    std::shared_ptr<Entry> e;
    for (auto& x : entries)
      if ((local && x->local == local) || (peer && x->peer == peer && x->sid == sid)) e = x;
    if (!e) {
      e = std::make_shared<Entry>();
      e->number = ++next_number;
      e->program = peer ? peer->program : term::program_name();
      e->local = local;
      e->peer = peer;
      e->sid = sid;
      entries.push_back(e);
    }
    e->kept = false;
    if (!header.empty()) e->header = header;
    // A surface that opens hidden (a program's background dialog) waits in the list.
    if (local ? local->visible() : header.find(L"[hidden") == std::wstring::npos) front = e->number;
    cv.notify_all();
    if (!asking && !input_ended) {
      asking = true;
      std::thread([st = shared_from_this()] { st->ask_loop(); }).detach();
    }
  }
  // Drops the entries pred picks; `why` is what the person is told of each (null: nothing).
  void drop_entries_locked(const std::function<bool(const Entry&)>& pred, const wchar_t* why = L"") REQUIRES(mu) {
    // What goes is noted outside the predicate, which the lock analysis
    // cannot see holding the lock.
    std::vector<Departed> went;
    auto left = std::remove_if(entries.begin(), entries.end(), [&](const std::shared_ptr<Entry>& e) {
      if (!pred(*e)) return false;
      if (why) went.push_back({*e, why});
      return true;
    });
    entries.erase(left, entries.end());
    departed.insert(departed.end(), went.begin(), went.end());
    cv.notify_all();
  }

  // --- this program's surfaces -------------------------------------------

  void opened(Surface& s) {
    SurfacePtr sp = s.shared_from_this();
    kova::MutexLock lk(mu);
    if (stop) return;
    int sid = 0;
    for (auto& [k, w] : mine)
      if (w.lock() == sp) sid = k;
    if (!sid) {
      sid = ++next_sid;
      mine[sid] = sp;
    }
    settle_role();
    if (owner)
      add_entry_locked(sp, nullptr, sid, L"");
    else if (link >= 0)
      announce(sid, s);
  }

  void closed(Surface& s) {
    const std::wstring why = close_reason(s.hwnd());
    kova::MutexLock lk(mu);
    int sid = 0;
    for (auto it = mine.begin(); it != mine.end();) {
      SurfacePtr p = it->second.lock();
      if (!p || p.get() == &s) {
        if (p) sid = it->first;
        it = mine.erase(it);
      } else {
        ++it;
      }
    }
    if (owner)
      drop_entries_locked([&](const Entry& e) { return e.local.get() == &s; }, why.c_str());
    else if (sid && link >= 0)
      send_link({"closed", std::to_string(sid)}, host::utf8(why));
  }

  SurfacePtr mine_by_sid(int sid) {
    kova::MutexLock lk(mu);
    auto it = mine.find(sid);
    return it == mine.end() ? nullptr : it->second.lock();
  }

  // --- a program that is not the owner ------------------------------------

  // Carries out what the owner asks, each request on a thread of its own so
  // that a busy surface holds up only its own answer.
  void serve_owner(int fd) {
    Message m;
    while (term::recv_message(fd, &m)) {
      if (m.fields.size() < 3 || m.fields[0] != "ask") continue;
      const std::string req = m.fields[1];
      const int sid = to_int(m.fields[2]);
      const std::wstring request = host::from_utf8(m.body);
      std::thread([st = shared_from_this(), fd, req, sid, request] {
        std::wstring out;
        bool gone = false;
        if (sid == 0) {
          out = term::answer_program(request);
        } else if (SurfacePtr s = st->mine_by_sid(sid)) {
          out = term::answer(*s, request);
          gone = !s->is_open();
        } else {
          gone = true;
          out = request.rfind(L"act ", 0) == 0 ? L"the window has closed" : L"";
        }
        kova::MutexLock lk(st->mu);
        if (st->link != fd) return;
        // A surface the action closed is gone before the answer arrives.
        if (gone) st->send_link({"closed", std::to_string(sid)});
        st->send_link({"reply", req}, host::utf8(out));
      }).detach();
    }
    kova::MutexLock lk(mu);
    if (link == fd) {
      {
        kova::MutexLock wl(link_write);
        ::close(fd);
      }
      link = -1;
      // The owner ended: this program or another takes the terminal over.
      if (!stop) settle_role();
    }
  }

  // --- the owner -----------------------------------------------------------

  void serve_peer(int fd) {
    auto peer = std::make_shared<Peer>(fd);
    {
      kova::MutexLock lk(mu);
      if (stop) return;
      peers.push_back(peer);
    }
    std::thread([st = shared_from_this(), peer] {
      Message m;
      while (term::recv_message(peer->fd(), &m)) {
        if (m.fields.empty()) continue;
        const std::string& verb = m.fields[0];
        if (verb == "hello" && m.fields.size() >= 2) {
          kova::MutexLock lk(st->mu);
          peer->program = host::from_utf8(m.fields[1]);
        } else if (verb == "open" && m.fields.size() >= 2) {
          kova::MutexLock lk(st->mu);
          st->add_entry_locked(nullptr, peer, to_int(m.fields[1]), host::from_utf8(m.body));
        } else if (verb == "closed" && m.fields.size() >= 2) {
          const int sid = to_int(m.fields[1]);
          const std::wstring why = host::from_utf8(m.body);
          kova::MutexLock lk(st->mu);
          st->drop_entries_locked([&](const Entry& e) { return e.peer == peer && e.sid == sid; }, why.c_str());
        } else if (verb == "reply" && m.fields.size() >= 2) {
          peer->take_reply(to_int(m.fields[1]), std::move(m.body));
        }
      }
      peer->set_gone();
      kova::MutexLock lk(st->mu);
      st->drop_entries_locked([&](const Entry& e) { return e.peer == peer; }, L"its program ended");
      st->peers.erase(std::remove(st->peers.begin(), st->peers.end(), peer), st->peers.end());
    }).detach();
  }

  std::optional<std::wstring> ask(const Entry& e, const std::wstring& request, int timeout_ms) {
    if (e.local) return term::answer(*e.local, request);
    return e.peer->ask(e.sid, request, timeout_ms);
  }

  // Copies of the open entries and of the one in front, so that the asking
  // thread reads them without the lock.
  std::vector<Entry> snapshot(std::optional<Entry>* in_front) {
    kova::MutexLock lk(mu);
    drop_entries_locked([](const Entry& e) { return e.local && !e.local->is_open(); });
    in_front->reset();
    for (auto& e : entries)
      if (e->number == front) *in_front = *e;
    auto shown = [](const Entry& e) {
      return e.local ? e.local->visible() : e.header.find(L"[hidden") == std::wstring::npos;
    };
    // Else the newest shown that is not kept; a hidden one (a program's
    // background dialog) only when the person picked it.
    if (!*in_front)
      for (auto& e : entries)
        if (!e->kept && shown(*e)) *in_front = *e;
    std::vector<Entry> out;
    for (auto& e : entries) out.push_back(*e);
    return out;
  }
  void update(int number, const std::function<void(Entry&)>& fn) {
    kova::MutexLock lk(mu);
    for (auto& e : entries)
      if (e->number == number) fn(*e);
  }

  std::wstring list_text(const std::vector<Entry>& all, const std::optional<Entry>& in_front) {
    std::wstring out = L"-- open windows --\n";
    for (auto& e : all) {
      std::wstring head = e.local ? term::answer(*e.local, L"header") : e.header;
      out += (in_front && in_front->number == e.number ? L"> " : L"  ") + std::to_wstring(e.number) + L" " + e.program +
             L" " + head + (e.kept ? L" (kept)" : L"") + L"\n";
    }
    return out;
  }

  enum class Got { line, none, end };

  // A line when one comes within wait_ms (-1: however long it takes).
  Got read_line(int wait_ms, std::string* line) {
    for (;;) {
      if (size_t nl = input.find('\n'); nl != std::string::npos) {
        *line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return Got::line;
      }
      pollfd p{in_fd, POLLIN, 0};
      const int r = ::poll(&p, 1, wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Got::end;
      if (r == 0) return Got::none;
      char buf[512];
      const ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // The last line may come without its line feed.
        if (input.empty()) return Got::end;
        *line = input;
        input.clear();
        return Got::line;
      }
      input.append(buf, static_cast<size_t>(n));
      wait_ms = 0;
    }
  }

  // A line typed with the terminal's echo off, as a PIN entry reads it.
  std::optional<std::string> read_hidden(const std::string& ask_text) {
    // The echo goes off before the question shows: nothing typed for it is echoed.
    termios before{};
    const bool quiet = ::tcgetattr(in_fd, &before) == 0;
    if (quiet) {
      termios off = before;
      off.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      off.c_lflag |= ECHONL;
      ::tcsetattr(in_fd, TCSANOW, &off);
    }
    say(ask_text);
    std::string line;
    Got got;
    while ((got = read_line(kLookMs, &line)) == Got::none) {
      kova::MutexLock lk(mu);
      if (stop) break;
    }
    if (quiet) ::tcsetattr(in_fd, TCSANOW, &before);
    if (!quiet) write_out("\n");
    if (got != Got::line) return std::nullopt;
    return line;
  }

  // The line the terminal echoed for a prompt, written over with the secret
  // part as dots, so that the text typed does not stay on the screen.
  void mask_echo(const std::wstring& line, size_t secret_from) {
    winsize ws{};
    const size_t width = ::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const size_t used = columns(host::from_utf8(prompt_text)) + columns(line);
    const size_t rows = used == 0 ? 1 : (used + width - 1) / width;
    std::string up;
    for (size_t i = 0; i < rows; ++i) up += "\x1b[A";
    if (secret_from > line.size()) secret_from = line.size();
    const std::wstring masked = line.substr(0, secret_from) + std::wstring(line.size() - secret_from, L'\u2022');
    write_out(up + "\r\x1b[J" + prompt_text + host::utf8(masked) + "\n");
  }

  // The starter's program that pulls the machine's key out and plugs it in
  // again (KOVA_UI_REPLUG, one program without arguments), run to its end.
  void replug() {
    const char* program = std::getenv("KOVA_UI_REPLUG");
    if (!program || !*program) return say("(no key to pull out and plug in here)\n");
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
      return say("(the key could not be plugged in again)\n");
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    say(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "(the key was pulled out and plugged in again)\n"
                                                      : "(the key could not be plugged in again)\n");
  }

  std::optional<Entry> entry(int number) {
    kova::MutexLock lk(mu);
    for (auto& e : entries)
      if (e->number == number) return *e;
    return std::nullopt;
  }

  // The tray icons of every program: (peer or this program, index, tip).
  struct Icon {
    std::shared_ptr<Peer> peer;
    int index;
    std::wstring program, tip;
  };
  std::vector<Icon> icons() {
    std::vector<std::pair<std::shared_ptr<Peer>, std::wstring>> all;
    {
      kova::MutexLock lk(mu);
      for (auto& p : peers) all.emplace_back(p, p->program);
    }
    std::vector<Icon> out;
    auto add = [&](const std::shared_ptr<Peer>& p, const std::wstring& program, const std::wstring& text) {
      int i = 0;
      for (auto& tip : split_lines(text)) out.push_back({p, i++, program, tip});
    };
    add(nullptr, term::program_name(), term::answer_program(L"tray"));
    for (auto& [p, program] : all)
      if (auto text = p->ask(0, L"tray", kAnswerMs)) add(p, program, *text);
    return out;
  }

  void tray(const std::wstring& arg) {
    auto all = icons();
    if (arg.empty()) {
      std::wstring out = L"-- tray icons --\n";
      for (size_t i = 0; i < all.size(); ++i)
        out += L"  " + std::to_wstring(i + 1) + L" " + all[i].program + L" \"" + all[i].tip + L"\"\n";
      if (all.empty())
        out += L"  (none)\n";
      else
        out += L"(tray N opens the menu of icon N)\n";
      say(host::utf8(out));
      return;
    }
    size_t n = static_cast<size_t>(small_number(arg));
    if (n < 1 || n > all.size()) {
      say("(no tray icon " + host::utf8(arg) + "; tray lists them)\n");
      return;
    }
    const Icon& i = all[n - 1];
    const std::wstring request = L"trayopen " + std::to_wstring(i.index);
    std::wstring why = i.peer ? i.peer->ask(0, request, kAnswerMs).value_or(L"the program does not answer")
                              : term::answer_program(request);
    if (!why.empty()) say("(" + host::utf8(why) + ")\n");
  }

  // What Ctrl-C at the terminal does: an interrupt for every program of the
  // terminal's foreground group (through a pipe, for this program).
  void quit(const char* why) {
    g_ending = true;
    say(std::string("(") + why + ": the programs end as at Ctrl-C)\n");
    pid_t group = tty ? ::tcgetpgrp(in_fd) : -1;
    if (group > 0)
      ::kill(-group, SIGINT);
    else
      ::raise(SIGINT);
  }

  // What the programs of the root opened (documents, addresses) and the lines
  // other programs left for the person, since the last look.
  void tell_news() {
    auto fresh = [](const std::string& path, off_t* at) {
      std::string text;
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) return text;
      if (std::fseek(f, static_cast<long>(*at), SEEK_SET) == 0) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      }
      std::fclose(f);
      // Whole lines only; the rest comes at the next look.
      const size_t end = text.rfind('\n');
      text.resize(end == std::string::npos ? 0 : end + 1);
      *at += static_cast<off_t>(text.size());
      return text;
    };
    std::string out;
    // "verb<TAB>file<TAB>parameters" a line.
    for (auto& line : split_lines(host::from_utf8(fresh(host::run_dir() + "/opened.log", &opened_at)))) {
      const size_t a = line.find(L'\t'), b = a == std::wstring::npos ? a : line.find(L'\t', a + 1);
      if (a == std::wstring::npos) continue;
      const std::wstring file = line.substr(a + 1, b == std::wstring::npos ? b : b - a - 1);
      std::string what = host::utf8(file);
      // A file of the machine is told where a person at this terminal finds it too.
      if (file.find(L"://") == std::wstring::npos && file.size() > 2 && file[1] == L':')
        what += " (" + host::unix_path(file) + ")";
      if (b != std::wstring::npos && b + 1 < line.size()) what += " " + host::utf8(line.substr(b + 1));
      out += "已打开: " + what + "\n";
    }
    out += fresh(host::run_dir() + "/" + kNotesName, &notes_at);
    say(out);
  }

  // Tells the person of the windows that went, unless they closed them
  // themselves a moment ago and nothing was said of it.
  void tell_departures(const std::vector<Entry>& open) {
    std::vector<Departed> went;
    {
      kova::MutexLock lk(mu);
      went.swap(departed);
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& d : went) {
      const int n = d.entry.number;
      if (std::any_of(open.begin(), open.end(), [&](const Entry& e) { return e.number == n; })) continue;
      gone_why[n] = d.why;
      const bool seen = printed.count(n) != 0;
      printed.erase(n);
      ticking.erase(n);
      auto act = acted.find(n);
      const bool answering = act != acted.end();
      const bool theirs = answering && now - act->second < std::chrono::seconds(3);
      if (answering) acted.erase(act);
      if (!seen || g_ending || (theirs && d.why.empty())) continue;
      // The person was answering it (or it went of itself, as a time limit
      // ends an entry): the next line was most likely typed for it.
      if (n == prompt_number && (answering || !d.why.empty())) {
        orphan = n;
        orphan_at = now;
      }
      say(host::utf8(L"(" + std::to_wstring(n) + L" " + d.entry.program + L" " + title_of(d.entry) + L" closed" +
                     (d.why.empty() ? L" by its program" : L": " + d.why) + L")\n"));
    }
  }
  // "kind class "title"" of a header line.
  static std::wstring title_of(const Entry& e) {
    const size_t state = e.header.rfind(L" [");
    return state == std::wstring::npos ? e.header : e.header.substr(0, state);
  }

  // Prints the window in front when the person has not read what it shows:
  // whole the first time (and when asked for), else only its changed lines;
  // a change shows once it has held still for a look.
  void show_front(const Entry& f, const std::wstring& text, bool still) {
    const size_t nl = text.find(L'\n');
    const std::wstring head = text.substr(0, nl);
    const std::wstring body = nl == std::wstring::npos ? L"" : text.substr(nl + 1);
    auto last = printed.find(f.number);
    const bool whole = show_whole || last == printed.end();
    const bool changed = last != printed.end() && last->second != body;
    const bool back = f.number != prompt_number;  // the person turns back to a window read before
    std::wstring out;
    if (whole) {
      if (g_ending && last != printed.end()) return;
      out = body;
    } else if (g_ending) {
      return;
    } else if (changed && (still || back || acted_since)) {
      const auto lines = changed_lines(split_lines(last->second), split_lines(body));
      // A text that changes of itself again and again (a countdown) is
      // printed every few seconds, not at every tick, unless the person
      // acted or turned to the window.
      std::set<std::wstring> keys;
      for (auto& line : lines) keys.insert(line.substr(0, line.find(L'"')));
      auto& tick = ticking[f.number];
      const auto now = std::chrono::steady_clock::now();
      const bool again = !lines.empty() && keys == tick.keys && now - tick.at < std::chrono::seconds(10);
      if (again && !back && !acted_since) return;
      tick = Tick{keys, now};
      for (auto& line : lines) out += line + L"\n";
      if (out.empty()) out = L"  (lines went; " + std::to_wstring(f.number) + L" shows what is left)\n";
    } else if (!back) {
      return;  // unchanged, or not yet still: its header is enough
    }
    const std::wstring note = !whole && changed ? L" (what changed)" : L"";
    if (!out.empty() && out.back() != L'\n') out += L"\n";
    say(host::utf8(L"== " + std::to_wstring(f.number) + L" " + f.program + L" " + head + note + L"\n" + out));
    printed[f.number] = body;
    show_whole = false;
    acted_since = false;
  }

  // Runs until the input ends or the responder goes away.
  void ask_loop() {
    static const bool noted = SetConsoleCtrlHandler(note_console_event, TRUE) != FALSE;
    (void)noted;
    std::wstring printed_list, seen_screen;
    for (;;) {
      {
        kova::MutexLock lk(mu);
        if (stop) return;
      }
      std::optional<Entry> f;
      auto all = snapshot(&f);
      tell_departures(all);
      tell_news();
      // The list when windows came or went.
      std::wstring numbers;
      for (auto& e : all) numbers += std::to_wstring(e.number) + L" ";
      if (all.size() > 1 && numbers != printed_list && !g_ending) {
        say("\n" + host::utf8(list_text(all, f)));
        printed_list = numbers;
      }
      if (f) {
        auto screen = ask(*f, L"screen", kAnswerMs);
        if (screen && screen->empty()) {  // closed meanwhile
          kova::MutexLock lk(mu);
          drop_entries_locked([&](const Entry& e) { return e.number == f->number; });
          continue;
        }
        std::wstring text = screen ? *screen : f->header + L"\n  (" + f->program + L" does not answer)";
        if (screen) {
          const std::wstring head = text.substr(0, text.find(L'\n'));
          update(f->number, [&](Entry& e) { e.header = head; });
        }
        show_front(*f, text, text == seen_screen);
        seen_screen = text;
        if (held())
          prompt_number = f->number;  // the window the prompt will ask for, shown once
        else if (!at_prompt || prompt_number != f->number)
          prompt(f->number);
      } else if (tty && !held() && (!at_prompt || prompt_number != 0)) {
        say("");
        prompt(0);
      }
      if ((!f && !tty) || held()) {
        // Through a pipe an answer waits for the window it was written for;
        // at a held first prompt what is typed waits in the terminal.
        kova::MutexLock lk(mu);
        cv.wait_for(lk, std::chrono::milliseconds(kLookMs));
        continue;
      }
      std::string line;
      const Got got = read_line(kLookMs, &line);
      if (got == Got::none) continue;
      if (got == Got::end) {
        if (tty) {
          // Ctrl-D: the person is done, as with quit.
          quit("end of input");
          kova::MutexLock lk(mu);
          asking = false;
          input_ended = true;
          return;
        }
        write_out("\n(end of input: the terminal answers no more)\n");
        kova::MutexLock lk(mu);
        input_ended = true;
        asking = false;
        // Another program of the root that can still read a terminal takes it over.
        owner.reset();
        for (auto& p : peers) ::shutdown(p->fd(), SHUT_RDWR);
        entries.clear();
        return;
      }
      const bool echoed = at_prompt;
      at_prompt = false;
      handle(host::from_utf8(line), f, echoed);
    }
  }

  void handle(std::wstring line, std::optional<Entry> f, bool echoed) {
    const std::wstring typed = line;
    // A line that comes long after the window went was typed for what is shown now.
    const int orphaned = std::chrono::steady_clock::now() - orphan_at < std::chrono::seconds(30) ? orphan : 0;
    orphan = 0;
    auto w = words(line, 2);
    if (w.empty()) return;
    const bool for_a_window = !all_digits(w[0]) && w[0] != L"help" && w[0] != L"?" && w[0] != L"list" &&
                              w[0] != L"tray" && w[0] != L"quit" && w[0] != L"replug";
    // The window the prompt asked for, not one that came to the front since.
    if (prompt_number) f = entry(prompt_number);
    const int lost = prompt_number && !f ? prompt_number : orphaned;
    if (lost && for_a_window) {
      // The window cannot say any more which of its edits took a password:
      // what a "type" line would have typed is written over, as for one that did.
      if (echoed && tty && w[0] == L"type") {
        auto t = words(w.size() > 1 ? w[1] : L"", 2);
        if (t.size() == 2) mask_echo(typed, typed.rfind(t[1]));
      }
      auto why = gone_why.find(lost);
      say("(window " + std::to_string(lost) + " has closed" +
          (why != gone_why.end() && !why->second.empty() ? ": " + host::utf8(why->second) : std::string()) +
          "; the line went to no window)\n");
      return;
    }
    if (all_digits(w[0])) {
      const int n = small_number(w[0]);
      auto picked = n ? entry(n) : std::nullopt;
      if (!picked) {
        say("(no window " + host::utf8(w[0]) + " is open; list shows them)\n");
        return;
      }
      f = picked;
      update(picked->number, [](Entry& e) { e.kept = false; });
      {
        kova::MutexLock lk(mu);
        front = picked->number;
      }
      if (w.size() < 2) {
        show_whole = true;
        printed.erase(picked->number);
        return;
      }
      line = w[1];
      w = words(line, 2);
    }
    const std::wstring verb = w[0], rest = w.size() > 1 ? w[1] : L"";
    if (verb == L"help" || verb == L"?") return say(kHelp);
    if (verb == L"list") {
      std::optional<Entry> front_entry;
      auto all = snapshot(&front_entry);
      return say(all.empty() ? "(no window open)\n" : host::utf8(list_text(all, front_entry)));
    }
    if (verb == L"tray") return tray(rest);
    if (verb == L"quit") return quit("quit");
    if (verb == L"replug") return replug();
    if (verb != L"click" && verb != L"button" && verb != L"type" && verb != L"select" && verb != L"close" &&
        verb != L"keep" && verb != L"all")
      return say("(no such action: " + host::utf8(verb) + "; help lists them)\n");
    if (!f) return say("(no window is open)\n");
    if (verb == L"keep") {
      update(f->number, [](Entry& e) { e.kept = true; });
      kova::MutexLock lk(mu);
      if (front == f->number) front = 0;
      say("(window " + std::to_string(f->number) + " is left to itself; " + std::to_string(f->number) +
          " shows it again)\n");
      return;
    }
    if (verb == L"all") {
      auto text = ask(*f, L"all", kAnswerMs);
      return say(text ? host::utf8(*text) + "\n" : "(" + host::utf8(f->program) + " does not answer)\n");
    }
    if (verb == L"type" && tty) {
      // A password edit's text: asked for without echo, or written over with dots.
      auto t = words(rest, 2);
      if (!t.empty() && ask(*f, L"secret " + t[0], kAnswerMs).value_or(L"") == L"yes") {
        if (t.size() < 2) {
          auto hidden = read_hidden("(the text for " + host::utf8(t[0]) + " is not shown as you type it) " +
                                    host::utf8(t[0]) + ": ");
          if (!hidden) return;
          line = L"type " + t[0] + L" " + host::from_utf8(*hidden);
        } else if (echoed) {
          mask_echo(typed, typed.rfind(t[1]));
        }
      }
    }
    acted[f->number] = std::chrono::steady_clock::now();
    acted_since = true;
    auto why = ask(*f, L"act " + line, kActMs);
    if (!why && f->peer && f->peer->gone()) return;  // the action ended the program (its last window's button)
    if (!why)
      say("(" + host::utf8(f->program) + " does not answer)\n");
    else if (!why->empty())
      say("(" + host::utf8(*why) + ")\n");
  }
};

TerminalResponder::TerminalResponder() : TerminalResponder(STDIN_FILENO, STDERR_FILENO) {}
TerminalResponder::TerminalResponder(int in_fd, int out_fd) : state_(std::make_shared<State>(in_fd, out_fd)) {}

TerminalResponder::~TerminalResponder() {
  kova::MutexLock lk(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
}

void TerminalResponder::claim() {
  kova::MutexLock lk(state_->mu);
  state_->settle_role();
}

void TerminalResponder::on_open(Surface& s) { state_->opened(s); }
void TerminalResponder::on_close(Surface& s) { state_->closed(s); }

}  // namespace host::ui
