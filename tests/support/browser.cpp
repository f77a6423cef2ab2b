// The headless browser the browser tests drive, started and ended per case.
#include "browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "kova_test/support.h"

extern char** environ;

namespace kova_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Serves one page as "/" on 127.0.0.1 for as long as it lives; everything
// else is 404, each answer on its own connection.
class PageServer {
 public:
  // `address`: a loopback address such as 127.0.0.2 to serve from, else 127.0.0.1.
  PageServer(std::string html, const std::string& address, int port = 0)
      : html_(std::move(html)), address_(address), wanted_port_(port) {}
  ~PageServer() { stop(); }

  bool start(std::string* error) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in_addr named{};
    if (inet_pton(AF_INET, address_.c_str(), &named) == 1 && (ntohl(named.s_addr) >> 24) == 127) a.sin_addr = named;
    a.sin_port = htons(static_cast<uint16_t>(wanted_port_));
    if (wanted_port_) {
      int one = 1;
      ::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    socklen_t len = sizeof a;
    if (listen_.get() < 0 || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_.get(), 16) != 0 || ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      *error = std::string("page server: ") + std::strerror(errno);
      return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    listen_.reset();
  }

  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listen_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Fd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.get() < 0) continue;
      answer(c.get());
    }
  }

  void answer(int c) {
    // The browser sends a bare GET; a slow or silent peer gets a short wait.
    std::string head;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (Clock::now() > deadline) return;
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    bool page = head.rfind("GET / ", 0) == 0 || head.rfind("GET /?", 0) == 0;
    std::string body = page ? html_ : std::string("not found");
    std::string reply = std::string(page ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                        "Content-Type: " + (page ? "text/html; charset=utf-8" : "text/plain") +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < reply.size();) {
      ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  std::string html_;
  std::string address_;
  int wanted_port_ = 0;
  Fd listen_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Processes whose command line names a folder of the profile: the
// browser's helpers that leave its process group (the crash handler
// starts a session of its own).
std::vector<pid_t> processes_naming(const std::string& profile) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(e.path().string() + "/cmdline").find(profile + "/") != std::string::npos)
      found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return found;
}

// One headless browser process group and its DevTools pipe (the browser
// reads commands on its descriptor 3 and writes answers on 4; both are one
// end of a socket pair here, so a browser that died gives an error instead
// of a SIGPIPE).
class Chromium {
 public:
  ~Chromium() { end(); }

  bool start(const std::string& program, const std::string& profile, const std::vector<std::string>& extra,
             std::string* error) {
    profile_ = profile;
    log_ = profile + "/chromium.log";
    std::error_code ec;
    fs::create_directories(profile, ec);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      *error = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    pipe_.reset(sv[0]);
    // Kept clear of 3 and 4: dup2 onto its own number would leave close-on-exec set.
    Fd child(::fcntl(sv[1], F_DUPFD_CLOEXEC, 10));
    ::close(sv[1]);
    if (child.get() < 0) {
      *error = std::string("fcntl: ") + std::strerror(errno);
      return false;
    }

    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--user-data-dir=" + profile + "/user-data",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-default-apps",
                                     "--disable-sync",
                                     "--disable-breakpad",
                                     "--disable-crash-reporter",
                                     "--disable-dev-shm-usage",
                                     "--password-store=basic",
                                     "--use-mock-keychain",
                                     "--remote-debugging-pipe"};
    // The setuid-less sandbox refuses to run as root; an ordinary user keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Home and XDG folders inside the profile too: crash reports, caches and
    // the certificate database stay out of the user's own folders.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_CACHE_HOME") env.push_back(v);
    }
    env.push_back("HOME=" + profile);
    env.push_back("XDG_CONFIG_HOME=" + profile + "/config");
    env.push_back("XDG_CACHE_HOME=" + profile + "/cache");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, child.get(), 3);
    posix_spawn_file_actions_adddup2(&fa, child.get(), 4);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets of the code under test stay out of the browser.
    posix_spawn_file_actions_addclosefrom_np(&fa, 5);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that every process it starts can be ended together.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t dfl;
    sigemptyset(&dfl);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&dfl, sig);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      *error = "cannot start " + program + ": " + std::strerror(rc);
      return false;
    }
    pid_ = pid;
    return true;
  }

  // Sends one command (to the browser, or to a page's session) and returns
  // its answer; false with `error` set on an error answer, a dead browser or
  // the deadline.
  bool call(const std::string& method, const Json::Value& params, const std::string& session, Json::Value* result,
            std::string* error, Clock::time_point deadline) {
    Json::Value msg(Json::objectValue);
    int id = ++next_id_;
    msg["id"] = id;
    msg["method"] = method;
    msg["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    if (!session.empty()) msg["sessionId"] = session;
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    std::string text = Json::writeString(wb, msg);
    text.push_back('\0');
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = ::send(pipe_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        *error = method + ": the browser has gone";
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    Json::Value answer;
    if (!wait_for([&](const Json::Value& m) { return m.isMember("id") && m["id"].asInt() == id; }, &answer, error,
                  deadline)) {
      *error = method + ": " + *error;
      return false;
    }
    if (answer.isMember("error")) {
      *error = method + ": " + answer["error"].get("message", "").asString();
      return false;
    }
    if (result) *result = answer["result"];
    return true;
  }

  // Reads messages until one satisfies `match`.
  template <class Match>
  bool wait_for(Match match, Json::Value* found, std::string* error, Clock::time_point deadline) {
    for (;;) {
      size_t end;
      while ((end = buffer_.find('\0')) != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        Json::CharReaderBuilder rb;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        Json::Value m;
        std::string errs;
        if (!reader->parse(text.data(), text.data() + text.size(), &m, &errs)) continue;
        if (match(m)) {
          *found = m;
          return true;
        }
      }
      pollfd p{pipe_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, remaining_ms(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        *error = "no answer within the time limit";
        return false;
      }
      char buf[65536];
      ssize_t n = ::recv(pipe_.get(), buf, sizeof buf, 0);
      if (n <= 0) {
        *error = "the browser closed its pipe";
        return false;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Asks the browser to close, gives it a few seconds, then ends its whole
  // process group and reaps it, and waits for its helpers to go. The group is ended while the browser itself
  // is still unreaped, so its number cannot have been given to anyone else.
  void end() {
    if (pid_ <= 0) return;
    if (pipe_.get() >= 0) {
      static const char kClose[] = "{\"id\":999999,\"method\":\"Browser.close\",\"params\":{}}";
      ::send(pipe_.get(), kClose, sizeof kClose, MSG_NOSIGNAL);  // with its terminating NUL
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < deadline) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pipe_.reset();
    // The helpers outside the group end when they see the browser gone;
    // one that does not is ended here.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!processes_naming(profile_).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t left : processes_naming(profile_)) ::kill(left, SIGKILL);
  }

  // The end of the browser's own output, for failure messages.
  std::string log_tail() const {
    std::string text = read_file(log_);
    if (text.size() > 3000) text = "..." + text.substr(text.size() - 3000);
    return text;
  }

 private:
  pid_t pid_ = -1;
  Fd pipe_;
  std::string buffer_;
  std::string profile_;
  std::string log_;
  int next_id_ = 0;
};

std::string fresh_profile() {
  static std::atomic<int> counter{0};
  std::string base = root();
  if (base.empty()) base = fs::temp_directory_path().string();
  return base + "/chromium-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The expression that hands back what the page reported.
const char kReportExpression[] = R"JS((async () => {
  if (window.kovaResult === undefined) throw new Error("the page set no window.kovaResult");
  const r = await window.kovaResult;
  return typeof r === "string" ? r : JSON.stringify(r);
})())JS";

PageResult run(const std::string& html, const BrowserOptions& options, bool keep_profile) {
  PageResult out;
  std::string program = chromium_path();
  if (program.empty()) {
    out.error = "no browser: neither $KOVA_CHROMIUM nor /usr/bin/chromium is an executable file";
    return out;
  }
  auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
  PageServer server(html, options.page_host, options.page_port);
  if (options.url.empty()) {
    if (!server.start(&out.error)) return out;
    out.url = "http://" + options.page_host + ":" + std::to_string(server.port()) + "/";
  } else {
    out.url = options.url;
  }

  std::string profile = fresh_profile();
  Chromium browser;
  auto fail = [&](const std::string& what) {
    out.ok = false;
    out.error = what + "\n--- browser log ---\n" + browser.log_tail();
    return out;
  };
  if (!browser.start(program, profile, options.extra_args, &out.error)) return out;

  Json::Value r, p;
  std::string err;
  if (!options.granted.empty()) {
    const size_t host = out.url.find("://");
    p["origin"] = out.url.substr(0, out.url.find('/', host == std::string::npos ? 0 : host + 3));
    for (const std::string& name : options.granted) p["permissions"].append(name);
    if (!browser.call("Browser.grantPermissions", p, "", nullptr, &err, deadline)) return fail(err);
    p = Json::Value(Json::objectValue);
  }
  p["url"] = "about:blank";
  if (!browser.call("Target.createTarget", p, "", &r, &err, deadline)) return fail(err);
  std::string target = r["targetId"].asString();
  p = Json::Value(Json::objectValue);
  p["targetId"] = target;
  p["flatten"] = true;
  if (!browser.call("Target.attachToTarget", p, "", &r, &err, deadline)) return fail(err);
  std::string session = r["sessionId"].asString();
  if (!browser.call("Page.enable", Json::Value(), session, nullptr, &err, deadline)) return fail(err);
  p = Json::Value(Json::objectValue);
  p["url"] = out.url;
  if (!browser.call("Page.navigate", p, session, &r, &err, deadline)) return fail(err);
  if (r.isMember("errorText")) return fail("loading " + out.url + ": " + r["errorText"].asString());
  Json::Value loaded;
  if (!browser.wait_for(
          [&](const Json::Value& m) {
            return m.get("method", "").asString() == "Page.loadEventFired" &&
                   m.get("sessionId", "").asString() == session;
          },
          &loaded, &err, deadline))
    return fail("waiting for the page to load: " + err);

  p = Json::Value(Json::objectValue);
  p["expression"] = kReportExpression;
  p["awaitPromise"] = true;
  p["returnByValue"] = true;
  if (!browser.call("Runtime.evaluate", p, session, &r, &err, deadline)) return fail("waiting for the page: " + err);
  if (r.isMember("exceptionDetails")) {
    const Json::Value& d = r["exceptionDetails"];
    std::string what = d["exception"].get("description", "").asString();
    if (what.empty()) what = d.get("text", "exception").asString();
    return fail("the page failed: " + what);
  }
  out.value = r["result"].get("value", "").asString();
  out.ok = true;
  browser.end();
  server.stop();
  if (!keep_profile) {
    std::error_code ec;
    fs::remove_all(profile, ec);
  }
  return out;
}

}  // namespace

std::string chromium_path() {
  const char* env = std::getenv("KOVA_CHROMIUM");
  std::string path = env && *env ? env : "/usr/bin/chromium";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return {};
  return path;
}

namespace {
// A browser started for the question alone, with a page that reports.
bool check_browser(std::string* reason) {
  PageResult r = run("<!doctype html><script>window.kovaResult = 'ready';</script>", BrowserOptions{}, false);
  if (r.ok && r.value == "ready") return true;
  *reason = "headless Chromium cannot run here: " + (r.error.empty() ? r.value : r.error);
  return false;
}

constexpr char kAvailable[] = "available\n";

// The answer of this run's check (KOVA_BROWSER_VERDICT names its file);
// empty when there is none to read.
std::string verdict_path() {
  const char* path = std::getenv("KOVA_BROWSER_VERDICT");
  return path ? path : "";
}
}  // namespace

bool browser_available(std::string* why) {
  static std::once_flag once;
  static bool available = false;
  static std::string reason;
  std::call_once(once, [] {
    // A browser's start is seconds of processor time: under ctest one case
    // asks (check_browser_once) and the others read its answer.
    const std::string path = verdict_path();
    const std::string verdict = path.empty() ? "" : read_file(path);
    if (!verdict.empty()) {
      available = verdict == kAvailable;
      if (!available) reason = verdict;
      return;
    }
    available = check_browser(&reason);
  });
  if (why) *why = reason;
  return available;
}

bool check_browser_once(std::string* why) {
  std::string reason;
  const bool available = check_browser(&reason);
  const std::string path = verdict_path();
  if (!path.empty()) {
    // Whole under another name first: a reader never meets half an answer.
    const std::string part = path + ".part";
    write_file(part, available ? kAvailable : reason);
    if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
  }
  if (why) *why = reason;
  return available;
}

PageResult run_page(const std::string& html, const BrowserOptions& options) { return run(html, options, true); }

}  // namespace kova_test
