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

#include "host/codepage.h"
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

// Runs one action; "keep" and unknown verbs do nothing.
void act(Surface& s, const std::vector<std::wstring>& a) {
  if (a.empty()) return;
  if ((a[0] == L"click" || a[0] == L"button") && a.size() >= 2) {
    s.click(a[1]);
  } else if (a[0] == L"type" && a.size() >= 2) {
    s.type(a[1], a.size() >= 3 ? a[2] : L"");
  } else if (a[0] == L"close") {
    s.close();
  }
}

void settle(Surface& s, DWORD timeout_ms) {
  struct Mark {
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;
  };
  auto mark = std::make_shared<Mark>();
  if (!host::post_to_window_thread(s.hwnd(), [mark] {
        std::lock_guard<std::mutex> lk(mark->mu);
        mark->ran = true;
        mark->cv.notify_all();
      }))
    return;
  // A loop that ends with the surface never takes the mark: its closing ends the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(mark->mu);
  while (!mark->ran && s.is_open() && std::chrono::steady_clock::now() < deadline)
    mark->cv.wait_for(lk, std::chrono::milliseconds(10));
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

const wchar_t* kind_name(Kind k) {
  switch (k) {
    case Kind::Box: return L"box";
    case Kind::Dialog: return L"dialog";
    case Kind::Window: return L"window";
    case Kind::Menu: return L"menu";
  }
  return L"?";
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
  std::wstring line(static_cast<size_t>(depth) * 2, L' ');
  line += kind;
  if (!name.empty()) line += L" " + name;
  if (!text.empty()) line += L" \"" + text + L"\"";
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
    if (w[0] != L"click" && w[0] != L"button" && w[0] != L"type" && w[0] != L"close" && w[0] != L"keep")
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
    for (auto& a : chosen->actions) act(s, a);
    return;
  }
}

void opened(const SurfacePtr& s) {
  std::shared_ptr<Responder> r;
  Record rec{s->kind(), s->class_name(), s->title(), s->texts(), 0};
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
  {
    std::lock_guard<std::mutex> lk(reg().mu);
    auto& o = reg().open;
    o.erase(std::remove_if(o.begin(), o.end(), [&](const SurfacePtr& p) { return p.get() == s; }), o.end());
    auto it = reg().record_of.find(s);
    if (it != reg().record_of.end()) {
      reg().history[it->second].result = result;
      reg().record_of.erase(it);
    }
  }
  reg().cv.notify_all();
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
