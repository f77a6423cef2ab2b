// The registry of open surfaces, the responders and the message box.
#include "host/extras.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "host/codepage.h"
#include "host/controls.h"
#include "host/ui.h"
#include "responders.h"

namespace host::ui {
namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SurfacePtr> open;
  std::vector<Record> history;
  std::map<Surface*, size_t> record_of;
  std::map<HWND, std::wstring> close_reasons;
  std::shared_ptr<Responder> responder;
  bool env_read = false;
};

Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

std::wstring trim(const std::wstring& s) {
  size_t a = s.find_first_not_of(L" \t\r\n");
  if (a == std::wstring::npos) return L"";
  size_t b = s.find_last_not_of(L" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::vector<std::wstring> split(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  std::wstring cur;
  for (wchar_t c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

// Splits "verb arg rest of text" into at most `parts` pieces.
std::vector<std::wstring> words(const std::wstring& s, size_t parts) {
  std::vector<std::wstring> out;
  std::wstring rest = trim(s);
  while (!rest.empty() && out.size() + 1 < parts) {
    size_t sp = rest.find_first_of(L" \t");
    if (sp == std::wstring::npos) break;
    out.push_back(rest.substr(0, sp));
    rest = trim(rest.substr(sp));
  }
  if (!rest.empty()) out.push_back(rest);
  return out;
}

static int parse_kind(const std::wstring& w) {
  if (w == L"box") return static_cast<int>(Kind::Box);
  if (w == L"dialog") return static_cast<int>(Kind::Dialog);
  if (w == L"window") return static_cast<int>(Kind::Window);
  if (w == L"menu") return static_cast<int>(Kind::Menu);
  if (w == L"any") return -1;
  return -2;
}

std::wstring act(Surface& s, const std::vector<std::wstring>& a) {
  if (a.empty() || a[0] == L"keep") return L"";
  if (!s.is_open()) return L"the window has closed";
  auto refused = [&](const std::wstring& verb, const std::wstring& target) {
    if (!s.is_open()) return std::wstring(L"the window has closed");
    std::wstring why = s.refusal(verb, target);
    return why.empty() ? L"\"" + target + L"\" did not take it" : why;
  };
  if (a[0] == L"click" || a[0] == L"button") {
    if (a.size() < 2) return a[0] + L" needs a control: " + a[0] + L" NAME";
    return s.click(a[1]) ? L"" : refused(L"click", a[1]);
  }
  if (a[0] == L"type") {
    if (a.size() < 2) return L"type needs an edit: type NAME TEXT";
    return s.type(a[1], a.size() >= 3 ? a[2] : L"") ? L"" : refused(L"type", a[1]);
  }
  if (a[0] == L"select") {
    if (a.size() < 2) return L"select needs a row: select [LIST] ROW";
    const std::wstring list = a.size() >= 3 ? a[1] : L"", row = a.size() >= 3 ? a[2] : a[1];
    return s.select(list, row) ? L"" : refused(L"select", list.empty() ? row : list + L" " + row);
  }
  if (a[0] == L"close") return s.close() ? L"" : L"the window has closed";
  return L"no such action: " + a[0];
}

namespace {
// Posts a mark to the window's thread and waits until it ran or `gone` says the loop will not take it.
void wait_for_queue(HWND hwnd, DWORD timeout_ms, const std::function<bool()>& gone) {
  struct Mark {
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;
  };
  // The window's own thread cannot wait for its queue: what it queued runs after it returns.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) return;
  auto mark = std::make_shared<Mark>();
  if (!host::post_to_window_thread(hwnd, [mark] {
        std::lock_guard<std::mutex> lk(mark->mu);
        mark->ran = true;
        mark->cv.notify_all();
      }))
    return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(mark->mu);
  while (!mark->ran && !gone() && std::chrono::steady_clock::now() < deadline)
    mark->cv.wait_for(lk, std::chrono::milliseconds(10));
}
}  // namespace

// A loop that ends with the surface never takes the mark: its closing ends the wait.
void settle(Surface& s, DWORD timeout_ms) {
  wait_for_queue(s.hwnd(), timeout_ms, [&] { return !s.is_open(); });
}

void settle(HWND hwnd, DWORD timeout_ms) {
  wait_for_queue(hwnd, timeout_ms, [&] { return !IsWindow(hwnd); });
}

namespace {
void read_environment_locked() {
  Registry& r = reg();
  if (r.env_read) return;
  r.env_read = true;
  if (const char* script = std::getenv("KOVA_UI_SCRIPT"); script && *script) {
    auto sr = std::make_shared<ScriptedResponder>();
    if (!sr->load_file(script)) std::cerr << "KOVA_UI_SCRIPT: cannot read " << script << "\n";
    r.responder = sr;
  } else if (const char* mode = std::getenv("KOVA_UI"); mode && std::string(mode) == "terminal") {
    r.responder = std::make_shared<TerminalResponder>();
  }
}

}  // namespace

namespace {
// A program started at the terminal takes it at once, before the programs it
// starts (whose first window may open before its own) can.
const bool g_terminal_claimed = [] {
  const char* mode = std::getenv("KOVA_UI");
  const char* script = std::getenv("KOVA_UI_SCRIPT");
  if (!mode || std::string(mode) != "terminal" || (script && *script) || !::isatty(STDIN_FILENO)) return false;
  if (auto t = std::dynamic_pointer_cast<TerminalResponder>(responder())) t->claim();
  return true;
}();
}  // namespace

const wchar_t* kind_name(Kind k) {
  switch (k) {
    case Kind::Box: return L"box";
    case Kind::Dialog: return L"dialog";
    case Kind::Window: return L"window";
    case Kind::Menu: return L"menu";
  }
  return L"?";
}

std::wstring Surface::refusal(const std::wstring&, const std::wstring&) const {
  return is_open() ? L"" : L"the window has closed";
}

bool Surface::select(const std::wstring& list, const std::wstring& row) {
  return !list.empty() && click(list + L":" + row);
}

bool Surface::secret(const std::wstring& target) const {
  if (target.empty() || target.size() > 9 || target.find_first_not_of(L"-0123456789") != std::wstring::npos)
    return false;
  HWND c = GetDlgItem(hwnd(), static_cast<int>(std::wcstol(target.c_str(), nullptr, 10)));
  wchar_t cls[16] = {0};
  return c && GetClassNameW(c, cls, 16) > 0 && lstrcmpiW(cls, L"Edit") == 0 &&
         (GetWindowLongPtrW(c, GWL_STYLE) & ES_PASSWORD) != 0;
}

bool Surface::matches(const std::wstring& pattern) const {
  if (pattern.empty() || pattern == L"*") return true;
  if (class_name().find(pattern) != std::wstring::npos) return true;
  if (title().find(pattern) != std::wstring::npos) return true;
  for (auto& t : texts())
    if (t.find(pattern) != std::wstring::npos) return true;
  return false;
}

std::wstring dump_line(int depth, const std::wstring& kind, const std::wstring& name, const std::wstring& text,
                       const std::wstring& state) {
  const std::wstring indent(static_cast<size_t>(depth) * 2, L' ');
  std::wstring line = indent + kind;
  if (!name.empty()) line += L" " + name;
  if (!text.empty()) {
    // A text of several lines goes on under its control, not at the margin.
    std::wstring shown;
    for (wchar_t c : text) {
      if (c == L'\r') continue;
      shown += c;
      if (c == L'\n') shown += indent + L"    ";
    }
    line += L" \"" + shown + L"\"";
  }
  if (!state.empty()) line += L" [" + state + L"]";
  return line + L"\n";
}

bool ScriptedResponder::add_rule(const std::wstring& raw) {
  std::wstring line = trim(raw);
  if (line.empty() || line[0] == L'#') return true;
  size_t arrow = line.find(L"=>");
  if (arrow == std::wstring::npos) return false;
  Rule rule;
  auto left = words(line.substr(0, arrow), 3);
  if (!left.empty() && left[0] == L"always") {
    rule.always = true;
    left = words(trim(line.substr(0, arrow)).substr(6), 2);
  } else {
    left = words(line.substr(0, arrow), 2);
  }
  if (left.empty()) return false;
  rule.kind = parse_kind(left[0]);
  if (rule.kind == -2) return false;
  rule.pattern = left.size() > 1 ? left[1] : L"*";
  for (auto& a : split(line.substr(arrow + 2), L';')) {
    auto w = words(a, 3);
    if (w.empty()) continue;
    if (w[0] != L"click" && w[0] != L"button" && w[0] != L"type" && w[0] != L"select" && w[0] != L"close" &&
        w[0] != L"keep")
      return false;
    rule.actions.push_back(w);
  }
  std::lock_guard<std::mutex> lk(mu_);
  rule.id = ++next_id_;
  rules_.push_back(std::move(rule));
  return true;
}

bool ScriptedResponder::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    if (!add_rule(host::from_utf8(line))) {
      std::cerr << "KOVA_UI_SCRIPT: rule not understood: " << line << "\n";
      ok = false;
    }
  }
  return ok;
}

size_t ScriptedResponder::rules_left() const {
  std::lock_guard<std::mutex> lk(mu_);
  return rules_.size();
}

void ScriptedResponder::on_open(Surface& s) {
  // Matching reads the surface, which may take a while; it runs on a copy of
  // the rules so that other surfaces' responders may use up rules meanwhile.
  // A rule used up by another surface in between is not used twice: the
  // match starts again on what is left.
  for (;;) {
    std::vector<Rule> rules;
    {
      std::lock_guard<std::mutex> lk(mu_);
      rules = rules_;
    }
    const Rule* chosen = nullptr;
    for (const auto& r : rules) {
      if (r.kind != -1 && r.kind != static_cast<int>(s.kind())) continue;
      if (s.matches(r.pattern)) {
        chosen = &r;
        break;
      }
    }
    if (!chosen) return;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == chosen->id; });
      if (it == rules_.end()) continue;
      if (!it->always) rules_.erase(it);
    }
    if (chosen->actions.size() == 1) {
      act(s, chosen->actions[0]);
      return;
    }
    // One action after the other, each once the window has taken the last
    // and takes input again: waiting here would hold the window's own loop.
    std::thread([weak = std::weak_ptr<Surface>(s.shared_from_this()), actions = chosen->actions] {
      for (const auto& a : actions) {
        if (!takes_input_again(weak)) return;
        if (auto sp = weak.lock()) {
          act(*sp, a);
          settle(*sp);
        }
      }
    }).detach();
    return;
  }
}

// Waits while the window is open and something of its own (a box, a dialog)
// holds its input; false once it has closed.
bool ScriptedResponder::takes_input_again(const std::weak_ptr<Surface>& weak) {
  for (;;) {
    {
      auto sp = weak.lock();
      if (!sp || !sp->is_open()) return false;
      if (IsWindowEnabled(sp->hwnd())) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void opened(const SurfacePtr& s) {
  std::shared_ptr<Responder> r;
  Record rec{s->kind(), s->class_name(), s->title(), s->texts(), 0, {}};
  {
    std::lock_guard<std::mutex> lk(reg().mu);
    read_environment_locked();
    reg().open.push_back(s);
    reg().record_of[s.get()] = reg().history.size();
    reg().history.push_back(std::move(rec));
    r = reg().responder;
  }
  reg().cv.notify_all();
  if (r) {
    // From the surface's own loop, so that its actions see it running.
    std::weak_ptr<Surface> weak = s;
    host::post_to_window_thread(s->hwnd(), [weak, r] {
      if (auto sp = weak.lock(); sp && sp->is_open()) r->on_open(*sp);
    });
  }
}

void closed(Surface* s, int result) {
  std::shared_ptr<Responder> r;
  {
    std::lock_guard<std::mutex> lk(reg().mu);
    auto& o = reg().open;
    const auto left = std::remove_if(o.begin(), o.end(), [&](const SurfacePtr& p) { return p.get() == s; });
    // A surface is closed once; a later report of the same close changes nothing.
    if (left == o.end()) {
      reg().close_reasons.erase(s->hwnd());
      return;
    }
    o.erase(left, o.end());
    auto it = reg().record_of.find(s);
    if (it != reg().record_of.end()) {
      reg().history[it->second].result = result;
      auto why = reg().close_reasons.find(s->hwnd());
      if (why != reg().close_reasons.end()) reg().history[it->second].close_reason = why->second;
      reg().record_of.erase(it);
    }
    r = reg().responder;
  }
  reg().cv.notify_all();
  if (r) r->on_close(*s);
  // The handle may serve another window next.
  std::lock_guard<std::mutex> lk(reg().mu);
  reg().close_reasons.erase(s->hwnd());
}

void set_close_reason(HWND hwnd, const std::wstring& why) {
  std::lock_guard<std::mutex> lk(reg().mu);
  reg().close_reasons[hwnd] = why;
}

std::wstring close_reason(HWND hwnd) {
  std::lock_guard<std::mutex> lk(reg().mu);
  auto it = reg().close_reasons.find(hwnd);
  return it == reg().close_reasons.end() ? L"" : it->second;
}

void set_responder(std::shared_ptr<Responder> r) {
  std::lock_guard<std::mutex> lk(reg().mu);
  reg().env_read = true;
  reg().responder = std::move(r);
}

std::shared_ptr<Responder> responder() {
  std::lock_guard<std::mutex> lk(reg().mu);
  read_environment_locked();
  return reg().responder;
}

std::vector<SurfacePtr> open_surfaces() {
  std::lock_guard<std::mutex> lk(reg().mu);
  return reg().open;
}

SurfacePtr wait_for(const std::function<bool(Surface&)>& pred, DWORD timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (auto& s : open_surfaces())
      if (s->is_open() && pred(*s)) return s;
    std::unique_lock<std::mutex> lk(reg().mu);
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    reg().cv.wait_for(lk, std::chrono::milliseconds(10));
  }
}

SurfacePtr wait_for(Kind kind, const std::wstring& pattern, DWORD timeout_ms) {
  return wait_for([&](Surface& s) { return s.kind() == kind && s.matches(pattern); }, timeout_ms);
}

std::vector<Record> history() {
  std::lock_guard<std::mutex> lk(reg().mu);
  return reg().history;
}

void clear_history() {
  std::lock_guard<std::mutex> lk(reg().mu);
  reg().history.clear();
  reg().record_of.clear();
}

}  // namespace host::ui
