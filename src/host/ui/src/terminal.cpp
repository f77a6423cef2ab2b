// The terminal responder. The first program of a machine root that has
// something to ask takes the terminal (the owner); every other program of the
// root hands its surfaces to the owner and carries out the person's answers.
// When the owner ends, a program still running takes the terminal over.
//
// The owner's asking thread lists the open surfaces of all programs,
// numbered, shows the one in front (the newest, or the one the person
// picked), prints it again when it changes and reads one line at a time.
#include "host/extras.h"
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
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

const char kHelp[] =
    "actions (a number first picks the window, as in \"2 click OK\"; without one the window shown last):\n"
    "  N                  show window N\n"
    "  click NAME         press a button, option, link or menu item (NAME: its name, id or caption;\n"
    "                     NAME@ROW the control of that name in row ROW of a list; LIST:ROW a dialog's list row)\n"
    "  type NAME TEXT     type TEXT into an edit (replaces what it holds)\n"
    "  button CAPTION     press a button of a message box\n"
    "  select [LIST] ROW  pick row ROW of a list (the first list shown when LIST is left out)\n"
    "  close              the window's close box\n"
    "  keep               leave the window to itself (it is no longer shown first; N shows it again)\n"
    "  all                every control of the window, hidden ones too\n"
    "  list               the open windows of all programs\n"
    "  tray               the programs' tray icons; tray N opens the menu of icon N\n"
    "  quit               end the programs as Ctrl-C does\n"
    "  help               this list\n";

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
  return !s.empty() && s.size() < 9 && s.find_first_not_of(L"0123456789") == std::wstring::npos;
}

}  // namespace

struct TerminalResponder::State : std::enable_shared_from_this<TerminalResponder::State> {
  State(int in, int out) : in_fd(in), out_fd(out), tty(::isatty(in) == 1) {}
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
  // Read from in_fd and not yet a whole line; only the asking thread uses it.
  std::string input;

  void write_out(const std::string& text) const {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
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
  void drop_entries_locked(const std::function<bool(const Entry&)>& pred) REQUIRES(mu) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const std::shared_ptr<Entry>& e) { return pred(*e); }),
        entries.end());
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
      drop_entries_locked([&](const Entry& e) { return e.local.get() == &s; });
    else if (sid && link >= 0)
      send_link({"closed", std::to_string(sid)});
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
          kova::MutexLock lk(st->mu);
          st->drop_entries_locked([&](const Entry& e) { return e.peer == peer && e.sid == sid; });
        } else if (verb == "reply" && m.fields.size() >= 2) {
          peer->take_reply(to_int(m.fields[1]), std::move(m.body));
        }
      }
      peer->set_gone();
      kova::MutexLock lk(st->mu);
      st->drop_entries_locked([&](const Entry& e) { return e.peer == peer; });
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
    // Else the newest shown that is not kept, else the newest not kept.
    for (int pass = 0; pass < 2 && !*in_front; ++pass)
      for (auto& e : entries)
        if (!e->kept && (pass == 1 || shown(*e))) *in_front = *e;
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

  // A line when one comes within wait_ms.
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
      size_t at = 0;
      while (at < text.size()) {
        size_t nl = text.find(L'\n', at);
        if (nl == std::wstring::npos) nl = text.size();
        out.push_back({p, i++, program, text.substr(at, nl - at)});
        at = nl + 1;
      }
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
      write_out(host::utf8(out));
      return;
    }
    size_t n = all_digits(arg) ? std::stoul(arg) : 0;
    if (n < 1 || n > all.size()) {
      write_out("(no tray icon " + host::utf8(arg) + "; tray lists them)\n");
      return;
    }
    const Icon& i = all[n - 1];
    const std::wstring request = L"trayopen " + std::to_wstring(i.index);
    std::wstring why = i.peer ? i.peer->ask(0, request, kAnswerMs).value_or(L"the program does not answer")
                              : term::answer_program(request);
    if (!why.empty()) write_out("(" + host::utf8(why) + ")\n");
  }

  // What Ctrl-C at the terminal does: an interrupt for every program of the
  // terminal's foreground group (through a pipe, for this program).
  void quit() {
    write_out("(quit: the programs end as at Ctrl-C)\n");
    pid_t group = tty ? ::tcgetpgrp(in_fd) : -1;
    if (group > 0)
      ::kill(-group, SIGINT);
    else
      ::raise(SIGINT);
  }

  // Runs until the input ends or the responder goes away.
  void ask_loop() {
    std::wstring printed_list, printed_screen, seen_screen;
    int printed_number = -1;
    bool force = true, prompted = false;
    for (;;) {
      {
        kova::MutexLock lk(mu);
        if (stop) return;
      }
      std::optional<Entry> f;
      auto all = snapshot(&f);
      std::wstring list = list_text(all, f);
      if (all.size() > 1 && list != printed_list) {
        write_out("\n" + host::utf8(list));
        printed_list = list;
        force = true;
      }
      if (f) {
        auto screen = ask(*f, L"screen", kAnswerMs);
        if (screen && screen->empty()) {  // closed meanwhile
          kova::MutexLock lk(mu);
          drop_entries_locked([&](const Entry& e) { return e.number == f->number; });
          continue;
        }
        std::wstring text = screen ? *screen : L"(" + f->program + L" does not answer)";
        if (screen) {
          const std::wstring head = text.substr(0, text.find(L'\n'));
          update(f->number, [&](Entry& e) { e.header = head; });
        }
        // A screen that changes is shown again once it has held still for a look.
        if (force || f->number != printed_number || (text != printed_screen && text == seen_screen)) {
          write_out(host::utf8(L"\n== " + std::to_wstring(f->number) + L" " + f->program + L" " + text) +
                    (text.empty() || text.back() == L'\n' ? "" : "\n") + "[" + std::to_string(f->number) +
                    "] action (help lists them): ");
          printed_screen = text;
          printed_number = f->number;
          force = false;
          prompted = true;
        }
        seen_screen = text;
      } else if (tty && (force || !prompted)) {
        write_out("\n(no window open) action (help lists them): ");
        printed_number = -1;
        force = false;
        prompted = true;
      }
      if (!f && !tty) {
        // Through a pipe an answer waits for the window it was written for.
        kova::MutexLock lk(mu);
        cv.wait_for(lk, std::chrono::milliseconds(kLookMs));
        continue;
      }
      std::string line;
      const Got got = read_line(kLookMs, &line);
      if (got == Got::none) continue;
      if (got == Got::end) {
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
      force = true;
      prompted = false;
      handle(host::from_utf8(line), f);
    }
  }

  void handle(std::wstring line, std::optional<Entry> f) {
    auto w = words(line, 2);
    if (w.empty()) return;
    if (all_digits(w[0])) {
      auto picked = entry(std::stoi(w[0]));
      if (!picked) {
        write_out("(no window " + host::utf8(w[0]) + " is open; list shows them)\n");
        return;
      }
      f = picked;
      update(picked->number, [](Entry& e) { e.kept = false; });
      {
        kova::MutexLock lk(mu);
        front = picked->number;
      }
      if (w.size() < 2) return;
      line = w[1];
      w = words(line, 2);
    }
    const std::wstring verb = w[0], rest = w.size() > 1 ? w[1] : L"";
    if (verb == L"help" || verb == L"?") return write_out(kHelp);
    if (verb == L"list") {
      std::optional<Entry> front_entry;
      auto all = snapshot(&front_entry);
      return write_out(all.empty() ? "(no window open)\n" : host::utf8(list_text(all, front_entry)));
    }
    if (verb == L"tray") return tray(rest);
    if (verb == L"quit") return quit();
    if (verb != L"click" && verb != L"button" && verb != L"type" && verb != L"select" && verb != L"close" &&
        verb != L"keep" && verb != L"all")
      return write_out("(no such action: " + host::utf8(verb) + "; help lists them)\n");
    if (!f) return write_out("(no window is open)\n");
    if (verb == L"keep") {
      update(f->number, [](Entry& e) { e.kept = true; });
      kova::MutexLock lk(mu);
      if (front == f->number) front = 0;
      write_out("(window " + std::to_string(f->number) + " is left to itself; " + std::to_string(f->number) +
                " shows it again)\n");
      return;
    }
    if (verb == L"all") {
      auto text = ask(*f, L"all", kAnswerMs);
      return write_out(text ? host::utf8(*text) + "\n" : "(" + host::utf8(f->program) + " does not answer)\n");
    }
    auto why = ask(*f, L"act " + line, kActMs);
    if (!why)
      write_out("(" + host::utf8(f->program) + " does not answer)\n");
    else if (!why->empty())
      write_out("(" + host::utf8(*why) + ")\n");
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
