// Requests per second and p99 latency of {"url":"SOF_GetVersion"} through the
// service's local server, against a minimal epoll responder that returns the
// same bytes; over one and over sixteen kept-alive connections, over new
// connections, with large bodies, and with thousands of connections trickling
// a byte now and then; and SignData of 10 MB and 60 MB texts with a software
// key, against OpenSSL's own SM3 digest of the same text and one signature.
// The service runs in a process of its own
// (service_side.cpp), laid out, logging and configured as installed (its
// request deadline, idle time-out, connection cap and the check that each
// connection is its own user's on), so that its memory is its own.
// Both servers run on the first two processors, the bench's clients on the
// others; each comparison runs in rounds, the service and the responder one
// right after the other. Prints the ratios and whether each target is met.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// Targets: the service's throughput against the minimal responder's, its
// p99 latency, and its resident memory while idle.
constexpr double kMinKeepAliveRatio = 0.85;
constexpr double kMinKeepAlive16Ratio = 0.85;
// New connections: against the minimal responder, and against its variant
// that asks the kernel for each connection's peer at accept as the service
// must (one sock_diag exchange, the one extra a connection pays).
constexpr double kMinNewConnectionRatio = 0.7;
constexpr double kMinNewConnectionCheckedRatio = 0.85;
// A 16 MB body: within this many times the minimal responder's time on it.
constexpr double kMaxLargeBodyRatio = 2;
constexpr double kMaxP99Us = 1000;
// The service's own anonymous memory while idle, and what it may keep above
// its idle resident memory a second after the large bodies' connection closed.
constexpr double kMaxIdleAnonKb = 3 * 1024;
constexpr double kMaxKeptAfterBodiesKb = 5 * 1024;
// Connections that trickle a byte now and then while one client is served:
// its median latency stays within this many times the median without them.
constexpr int kTricklers = 5000;
constexpr double kMaxTrickleMedianRatio = 2;
// SignData of a large text: 10 MB within this many times `openssl dgst -sm3`
// of the same text plus one signature, 60 MB within this many times the
// 10 MB figure, and the resident memory back within this much of idle after.
constexpr double kMaxSignData10Ratio = 3;
constexpr double kMaxSignData60Ratio = 6;
constexpr double kMaxKeptAfterSignKb = 5 * 1024;

// Servers on the first two processors the bench was given, clients on the
// rest of them (when there are enough): a run kept off some processors
// (taskset, as bench/run.sh does) never spreads onto them.
const std::vector<int>& given_cpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> v;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) v.push_back(c);
    return v;
  }();
  return cpus;
}
// The given processors from the `first`th to the `last`th.
void pin_to(size_t first, size_t last) {
  const std::vector<int>& cpus = given_cpus();
  if (cpus.size() < 4) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = first; i <= last && i < cpus.size(); ++i) CPU_SET(cpus[i], &set);
  ::sched_setaffinity(0, sizeof set, &set);
}
void pin_servers() { pin_to(0, 1); }
void pin_clients() { pin_to(2, CPU_SETSIZE); }

// The watchdog's request; with `pad` bytes, the same operation carrying a
// member of that size, as a page's file or data in Base64 would.
std::string request_for(int port, size_t pad = 0) {
  std::string body = R"({"url":"SOF_GetVersion"})";
  if (pad) body = R"({"url":"SOF_GetVersion","InData":")" + std::string(pad, 'A') + "\"}";
  return "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = ::htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one reply: headers and Content-Length bytes.
bool read_reply(int fd, std::string& buf, std::string* reply = nullptr) {
  for (;;) {
    size_t sep = buf.find("\r\n\r\n");
    if (sep != std::string::npos) {
      size_t cl = buf.find("Content-Length: ");
      if (cl == std::string::npos) return false;
      size_t total = sep + 4 + std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
      if (buf.size() >= total) {
        if (reply) *reply = buf.substr(0, total);
        buf.erase(0, total);
        return true;
      }
    }
    char tmp[8192];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

double process_cpu_us(pid_t pid);

// The service process: started once, ended when the bench ends (its standard
// input closes).
struct Service {
  pid_t pid = -1;
  int port = 0;
  int to_child = -1;
  std::string reply;  // the bytes of one answer, for the minimal responder

  // `env`: the service's environment (the bench's own when null);
  // `regwin`: the keys it serves (none when empty).
  explicit Service(char** env = nullptr, const std::string& regwin = std::string()) {
    if (!env) env = environ;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(SOLVARA_BENCH_SERVICE),
                    regwin.empty() ? nullptr : const_cast<char*>(regwin.c_str()), nullptr};
    if (posix_spawn(&pid, SOLVARA_BENCH_SERVICE, &fa, nullptr, argv, env) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    std::string line;
    char c;
    while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port = std::atoi(line.c_str());
    if (port <= 0) {
      std::fprintf(stderr, "the service did not start\n");
      return;
    }
    int fd = dial(port);
    std::string req = request_for(port), buf;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!read_reply(fd, buf, &reply)) std::fprintf(stderr, "the service did not answer\n");
    ::close(fd);
  }
  ~Service() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  double cpu_us() const { return process_cpu_us(pid); }
  // VmRSS or VmHWM of the service in kB.
  double memory_kb(const char* field) const { return field_kb("/proc/" + std::to_string(pid) + "/status", field); }
  // Rss:, Pss: or Anonymous: of all its mappings together, in kB.
  double rollup_kb(const char* field) const {
    return field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", field);
  }
  static double field_kb(const std::string& file, const char* field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr);
    return 0;
  }
};

Service& service() {
  static Service s;
  return s;
}

// Processor time of a process so far, in microseconds.
double process_cpu_us(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t p = text.rfind(')');
  if (p == std::string::npos) return 0;
  std::istringstream fields(text.substr(p + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::strtod(f.c_str(), nullptr);  // utime, stime
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The user of the socket at the other end of `fd`, asked of the kernel's
// socket diagnostics as the service asks it (one exact look-up), or -1.
long peer_uid(int diag, int fd) {
  sockaddr_in self{}, peer{};
  socklen_t sl = sizeof self, pl = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
    return -1;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = peer.sin_port;
  ask.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.req.id.idiag_dport = self.sin_port;
  ask.req.id.idiag_dst[0] = self.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask) return -1;
  alignas(nlmsghdr) char reply[1024];
  ssize_t got = ::recv(diag, reply, sizeof reply, 0);
  auto* h = reinterpret_cast<nlmsghdr*>(reply);
  if (got <= 0 || !NLMSG_OK(h, static_cast<unsigned>(got)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return -1;
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  return m->idiag_inode ? static_cast<long>(m->idiag_uid) : -1;
}

// A minimal HTTP responder on epoll: frames by the blank line and
// Content-Length, answers every request with the service's reply bytes. It
// runs in a process of its own like the service, so that both pay the same
// for crossing between processes.
struct Minimal {
  int port = 0;
  pid_t pid = -1;
  // `check_peer`: every connection's peer is looked up at accept, and one
  // of another user (or none) is closed, as the service does.
  Minimal(const std::string& reply, bool check_peer) {
    int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 200);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Made before the bench starts any thread of its own.
    pid = ::fork();
    if (pid == 0) {
      ::close(service().to_child);  // the service ends when the bench closes its end
      run(listen_fd, reply, check_peer);
      ::_exit(0);
    }
    ::close(listen_fd);
  }
  ~Minimal() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  static void run(int listen_fd, const std::string& reply, bool check_peer) {
    const int diag = check_peer ? ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) : -1;
    const long own = static_cast<long>(::geteuid());
    int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
    std::vector<std::string> bufs(65536);
    epoll_event evs[64];
    for (;;) {
      int n = ::epoll_wait(ep, evs, 64, -1);
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == listen_fd) {
          int c = ::accept(listen_fd, nullptr, nullptr);
          if (c < 0) continue;
          if (check_peer && peer_uid(diag, c) != own) {
            ::close(c);
            continue;
          }
          epoll_event ce{};
          ce.events = EPOLLIN;
          ce.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
          bufs[static_cast<size_t>(c)].clear();
          continue;
        }
        char tmp[65536];
        ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
        if (got <= 0) {
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          continue;
        }
        std::string& b = bufs[static_cast<size_t>(fd)];
        b.append(tmp, static_cast<size_t>(got));
        size_t sep = b.find("\r\n\r\n");
        size_t cl = b.find("Content-Length:");
        if (sep == std::string::npos || cl == std::string::npos) continue;
        size_t total = sep + 4 + std::strtoul(b.c_str() + cl + 15, nullptr, 10);
        if (b.size() < total) continue;
        b.erase(0, total);
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
};

Minimal& minimal() {
  static Minimal m(service().reply, false);
  return m;
}
Minimal& minimal_checked() {
  static Minimal m(service().reply, true);
  return m;
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  // With several threads, each reports its own connection's figures; the
  // bench shows their mean.
  state.counters["p99_us"] =
      benchmark::Counter(us.empty() ? 0 : us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.counters["median_us"] = benchmark::Counter(us.empty() ? 0 : us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void keep_alive(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  int fd = dial(port);
  std::string req = request_for(port), buf;
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!read_reply(fd, buf)) {
      state.SkipWithError("no reply");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  report(state, us);
}

void send_all(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

// One request with a body of range(0) MB over a kept-alive connection.
void large_body(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  int fd = dial(port);
  const std::string req = request_for(port, static_cast<size_t>(state.range(0)) << 20);
  std::string buf;
  for (auto _ : state) {
    send_all(fd, req);
    if (!read_reply(fd, buf)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(req.size()));
}

void new_connections(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  std::string req = request_for(port);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = dial(port);
    std::string buf;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    bool ok = read_reply(fd, buf);
    ::close(fd);
    if (!ok) {
      state.SkipWithError("no reply");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report(state, us);
}

// Thousands of connections that each send the next byte of a request now
// and then (all of them together a few hundred bytes a second, as a page
// left open by many tabs or a slow attacker would), while one client is
// served over its kept-alive connection. Past the service's connection cap
// the oldest idle ones are closed; the trickle goes on on the others.
void keep_alive_under_trickle(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  const std::string slow = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');
  std::vector<int> fds;
  for (int i = 0; i < kTricklers; ++i) {
    int fd = dial(port);
    if (fd < 0) break;
    ::send(fd, slow.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    fds.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    size_t at = 1;
    while (!stop) {
      for (size_t i = 0; i < fds.size() && !stop; ++i) {
        if (fds[i] >= 0 && ::send(fds[i], slow.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          ::close(fds[i]);
          fds[i] = -1;
        }
        if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      at = at + 1 < slow.size() ? at + 1 : 1;
    }
  });
  keep_alive(state, port);
  stop = true;
  trickle.join();
  int open = 0;
  for (int fd : fds) {
    if (fd < 0) continue;
    char c;
    // Open means the service has not closed it: nothing to read yet.
    if (::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
    ::close(fd);
  }
  state.counters["still_open"] = open;
}

// The service's processor time per request: what the service itself costs,
// less disturbed by other load on the machine than the times are. With
// several client threads the first one measures, over all their requests.
template <class Run>
void with_cpu(benchmark::State& state, pid_t pid, Run run) {
  double before = process_cpu_us(pid);
  run();
  if (state.thread_index() == 0 && state.iterations() > 0)
    state.counters["svc_cpu_us"] =
        (process_cpu_us(pid) - before) / static_cast<double>(state.iterations() * state.threads());
}

void BM_Service_KeepAlive(benchmark::State& s) {
  with_cpu(s, service().pid, [&] { keep_alive(s, service().port); });
}
void BM_Minimal_KeepAlive(benchmark::State& s) {
  with_cpu(s, minimal().pid, [&] { keep_alive(s, minimal().port); });
}
void BM_Service_NewConnection(benchmark::State& s) {
  with_cpu(s, service().pid, [&] { new_connections(s, service().port); });
}
void BM_Minimal_NewConnection(benchmark::State& s) {
  with_cpu(s, minimal().pid, [&] { new_connections(s, minimal().port); });
}
void BM_MinimalChecked_NewConnection(benchmark::State& s) {
  with_cpu(s, minimal_checked().pid, [&] { new_connections(s, minimal_checked().port); });
}
void BM_Service_LargeBody(benchmark::State& s) { large_body(s, service().port); }
void BM_Minimal_LargeBody(benchmark::State& s) { large_body(s, minimal().port); }
void BM_Service_KeepAliveUnderTrickle(benchmark::State& s) { keep_alive_under_trickle(s, service().port); }

// The throughput modes compared with the minimal responder. Each round runs
// the service and then the minimal responder, one right after the other, and
// the ratio of a mode is the median of its rounds' ratios: the machine's
// speed drifts over seconds (a virtual machine's more than most), and two
// runs taken apart meet different machines.
struct Mode {
  const char* name;
  int threads;
  double target;
  void (*service)(benchmark::State&);
  void (*minimal)(benchmark::State&);
};
const Mode kModes[] = {
    {"KeepAlive", 1, kMinKeepAliveRatio, BM_Service_KeepAlive, BM_Minimal_KeepAlive},
    {"KeepAlive16", 16, kMinKeepAlive16Ratio, BM_Service_KeepAlive, BM_Minimal_KeepAlive},
    {"NewConnection", 1, kMinNewConnectionRatio, BM_Service_NewConnection, BM_Minimal_NewConnection},
    {"NewConnChecked", 1, kMinNewConnectionCheckedRatio, BM_Service_NewConnection, BM_MinimalChecked_NewConnection},
};
constexpr int kRounds = 7;
constexpr double kRoundSeconds = 0.3;
std::string round_name(const char* server, const Mode& m, int round) {
  return std::string("BM_") + server + "_" + m.name + "/round:" + std::to_string(round);
}
void register_rounds() {
  for (int r = 0; r < kRounds; ++r)
    for (const Mode& m : kModes)
      for (bool svc : {true, false}) {
        auto* b = benchmark::RegisterBenchmark(round_name(svc ? "Service" : "Minimal", m, r).c_str(),
                                               svc ? m.service : m.minimal);
        b->MinTime(kRoundSeconds)->UseRealTime();
        if (m.threads > 1) b->Threads(m.threads);
      }
}

BENCHMARK(BM_Service_LargeBody)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_Minimal_LargeBody)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_Service_KeepAliveUnderTrickle)->Iterations(20000)->UseRealTime();

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Memory of the service as the kernel counts it: resident, proportional
// (shared library pages divided among their users) and anonymous (its own).
struct Memory {
  double rss = 0, pss = 0, anon = 0;
  static Memory of(const Service& s) { return {s.rollup_kb("Rss:"), s.rollup_kb("Pss:"), s.rollup_kb("Anonymous:")}; }
  void print(const char* when) const {
    std::printf("  %-34s RSS %6.0f kB, PSS %6.0f kB, anonymous %6.0f kB\n", when, rss, pss, anon);
  }
};

// Keeps each run's rate, median and p99 so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // With repetitions, the median stands for the runs.
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
      std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      times_[name] = r.GetAdjustedRealTime();
      for (const char* c : {"p99_us", "median_us", "svc_cpu_us", "items_per_second", "still_open"}) {
        auto p = r.counters.find(c);
        if (p != r.counters.end()) counters_[c][name] = p->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const char* counter, const std::string& name) const {
    auto c = counters_.find(counter);
    if (c == counters_.end()) return 0;
    auto v = c->second.find(name);
    return v == c->second.end() ? 0 : v->second;
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  // True when every target that was measured is met.
  bool PrintTargets(const Memory& start, const Memory& after_load, const Memory& after_bodies, double limit_s,
                    double cap) const {
    bool all = true;
    auto verdict = [&](bool ok) {
      all = all && ok;
      return ok ? "ok" : "TARGET MISSED";
    };
    std::printf(
        "\nService against the minimal responder, request deadline %.0f s, connection cap %.0f, idle time-out "
        "and the own-user check of every connection on (load average %s):\n",
        limit_s, cap, load().c_str());
    double one_connection = 0;
    for (const Mode& mode : kModes) {
      // Each round's figures, and the ratio of its two runs.
      std::vector<double> ratios, srate, mrate, scpu, mcpu, smed, sp99, mmed, mp99;
      for (int r = 0; r < kRounds; ++r) {
        const std::string sn = round_name("Service", mode, r), mn = round_name("Minimal", mode, r);
        const double s = get("items_per_second", sn), m = get("items_per_second", mn);
        if (s <= 0 || m <= 0) continue;
        ratios.push_back(s / m);
        srate.push_back(s);
        mrate.push_back(m);
        scpu.push_back(get("svc_cpu_us", sn));
        mcpu.push_back(get("svc_cpu_us", mn));
        smed.push_back(get("median_us", sn));
        sp99.push_back(get("p99_us", sn));
        mmed.push_back(get("median_us", mn));
        mp99.push_back(get("p99_us", mn));
      }
      if (ratios.empty()) continue;
      const double ratio = median_of(ratios);
      const bool threads = mode.threads > 1;
      const bool one = std::string(mode.name) == "KeepAlive";
      if (one) one_connection = ratio;
      std::printf(
          "  %-13s throughput %.2f of minimal (median of %zu rounds' ratios, %.2f to %.2f; %.0f/s vs %.0f/s; "
          "target >= %.2f) %s\n",
          mode.name, ratio, ratios.size(), *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end()), median_of(srate), median_of(mrate), mode.target,
          verdict(ratio >= mode.target));
      if (threads && one_connection > 0)
        std::printf("  %-13s one connection's ratio kept at >= %.2f: %.2f %s\n", mode.name, kMinKeepAliveRatio,
                    one_connection, verdict(one_connection >= kMinKeepAliveRatio));
      std::printf("  %-13s processor time per request %.1f us vs %.1f us (less disturbed by other load)\n", mode.name,
                  median_of(scpu), median_of(mcpu));
      std::printf("  %-13s median %.0f us, p99 %.0f us (minimal %.0f us, %.0f us; p99 target < %.0f us) %s\n",
                  mode.name, median_of(smed), median_of(sp99), median_of(mmed), median_of(mp99), kMaxP99Us,
                  verdict(median_of(sp99) < kMaxP99Us));
      if (one) keep_alive_median_ = median_of(smed);
    }
    const double plain = keep_alive_median_, trickle = get("median_us", "BM_Service_KeepAliveUnderTrickle");
    if (plain > 0 && trickle > 0)
      std::printf(
          "  Under %d trickling connections (%.0f left open by the cap): median %.0f us against %.0f us "
          "without (target <= %.0f times) %s\n",
          kTricklers, get("still_open", "BM_Service_KeepAliveUnderTrickle"), trickle, plain, kMaxTrickleMedianRatio,
          verdict(trickle <= kMaxTrickleMedianRatio * plain));
    const double s1 = time("BM_Service_LargeBody/1"), s4 = time("BM_Service_LargeBody/4"),
                 s16 = time("BM_Service_LargeBody/16"), m1 = time("BM_Minimal_LargeBody/1"),
                 m4 = time("BM_Minimal_LargeBody/4"), m16 = time("BM_Minimal_LargeBody/16");
    if (s1 > 0 && s4 > 0 && s16 > 0 && m1 > 0 && m4 > 0 && m16 > 0) {
      // Times are in ms here (the runs' unit).
      std::printf("Request bodies (target: 16 MB within %.0f times the minimal responder, cost linear in size):\n",
                  kMaxLargeBodyRatio);
      std::printf("  16 MB %.1f ms vs %.1f ms: %.2f times %s\n", s16, m16, s16 / m16,
                  verdict(s16 / m16 <= kMaxLargeBodyRatio));
      // Linear: the service's time grows with the size as the minimal
      // responder's does (both pay for memory once bodies leave the caches).
      std::printf(
          "  1, 4, 16 MB: %.2f, %.1f, %.1f ms (minimal %.2f, %.1f, %.1f): from 1 to 16 MB %.1f times (minimal "
          "%.1f) %s\n",
          s1, s4, s16, m1, m4, m16, s16 / s1, m16 / m1, verdict(s16 / s1 <= 1.5 * (m16 / m1)));
    }
    std::printf(
        "Memory of the service (targets: anonymous while idle <= %.0f kB; a second after large bodies' "
        "connection closed, resident <= idle + %.0f kB):\n",
        kMaxIdleAnonKb, kMaxKeptAfterBodiesKb);
    start.print("after start");
    after_load.print("after the load");
    after_bodies.print("1 s after 16 MB bodies, closed");
    std::printf("  idle anonymous %.0f kB %s\n", start.anon, verdict(start.anon > 0 && start.anon <= kMaxIdleAnonKb));
    std::printf("  after the bodies %.0f kB above idle %s\n", after_bodies.rss - start.rss,
                verdict(after_bodies.rss > 0 && after_bodies.rss - start.rss <= kMaxKeptAfterBodiesKb));
    return all;
  }

  static std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + ", " + five;
  }

 private:
  // The one kept-alive connection's median over its rounds, for the trickle's comparison.
  mutable double keep_alive_median_ = 0;
  std::map<std::string, double> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// The settings the service runs with, as its configuration file says.
double setting(const char* key, double fallback) {
  std::ifstream in(std::string(SOLVARA_BENCH_CONFIG));
  std::string line;
  const std::string want = std::string(key) + "=";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::strtod(line.c_str() + want.size(), nullptr);
  return fallback;
}

// Large bodies on one connection, closed; the memory a second later.
Memory after_large_bodies() {
  const int port = service().port;
  int fd = dial(port);
  const std::string req = request_for(port, 16u << 20);
  std::string buf;
  for (int i = 0; i < 3; ++i) {
    send_all(fd, req);
    read_reply(fd, buf);
  }
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return Memory::of(service());
}

// A program run to its end with its output discarded: its exit status, or -1.
int run_quiet(const std::vector<std::string>& args, char** env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Median real time of three runs of a program, in ms; negative when one failed.
// With `cpu_ms`, the median of the runs' processor time (user + system) too.
double median_run_ms(const std::vector<std::string>& args, char** env, double* cpu_ms = nullptr) {
  std::vector<double> ms, cpu;
  auto children_ms = [] {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  for (int i = 0; i < 3; ++i) {
    const double c0 = children_ms();
    const auto t0 = std::chrono::steady_clock::now();
    if (run_quiet(args, env) != 0) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(children_ms() - c0);
  }
  if (cpu_ms) *cpu_ms = median_of(cpu);
  return median_of(ms);
}

// One request on a connection of its own, as curl sends it; the reply's body.
std::string call(int port, const std::string& body) {
  const std::string req = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  int fd = dial(port);
  send_all(fd, req);
  std::string buf, reply;
  const bool got = read_reply(fd, buf, &reply);
  ::close(fd);
  const size_t sep = reply.find("\r\n\r\n");
  return got && sep != std::string::npos ? reply.substr(sep + 4) : std::string();
}

// Text a page might sign: printable ASCII that JSON carries as it is.
std::string sign_text(size_t size) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-_=+<>";
  std::string text(size, ' ');
  uint32_t x = 2463534242u;
  for (auto& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = kAlphabet[x % (sizeof kAlphabet - 1)];
  }
  return text;
}

// SignData of large texts through a service of its own, on a machine of its
// own with a software SM2 key whose PIN dialog a rules file answers.
struct SignFigures {
  std::string skipped;  // why the phase did not run; empty when it did
  double ms10 = 0, ms60 = 0;
  double dgst10 = 0, sign_small = 0, dgst_small = 0;
  // Processor time (user + system): the service's for one 10 MB request, and
  // openssl's for the reference, both medians of three. On a loaded machine
  // the wall-clock figures carry the waits for a processor; these do not.
  double cpu10 = 0, dgst10_cpu = 0, sign_small_cpu = 0, dgst_small_cpu = 0;
  double idle_kb = 0, after_kb = 0, peak_kb = 0;
};

SignFigures large_sign_data() {
  SignFigures f;
  const char* root = std::getenv("KOVA_ROOT");
  const char* tools = std::getenv("KOVA_TOOLS");
  const char* stage = std::getenv("KOVA_STAGE");
  if (!root || !tools || !stage) {
    f.skipped = "KOVA_ROOT, KOVA_TOOLS and KOVA_STAGE are not all set (bench/run.sh sets them)";
    return f;
  }
  const std::string dir = std::string(root) + "/signing";
  ::mkdir(dir.c_str(), 0700);
  {
    std::ofstream rules(dir + "/pin.rules");
    rules << "always dialog PIN码 => type 1007 111111; click 1\n";
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("KOVA_ROOT=", 0) != 0 && v.rfind("KOVA_UI=", 0) != 0 && v.rfind("KOVA_UI_SCRIPT=", 0) != 0)
      env_text.push_back(v);
  }
  env_text.push_back("KOVA_ROOT=" + dir);
  env_text.push_back("KOVA_UI=headless");
  env_text.push_back("KOVA_UI_SCRIPT=" + dir + "/pin.rules");
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(&v[0]);
  env.push_back(nullptr);
  const std::string softtoken = std::string(tools) + "/softtoken";
  const std::vector<std::vector<std::string>> setup = {
      {std::string(tools) + "/kova-machine", "init", dir},
      {softtoken, "register-all", stage},
      {softtoken, "create", "K1", "--user-pin", "111111", "--retries", "6"},
      {softtoken, "container", "K1", "SM2_C", "--type", "sm2"},
      {softtoken, "issue", "K1", "SM2_C", "--subject", "CN=Li,O=Org,C=CN"},
      {softtoken, "plug", "K1"},
      {"openssl", "genpkey", "-algorithm", "SM2", "-out", dir + "/sm2.pem"},
  };
  for (const auto& args : setup) {
    if (run_quiet(args, env.data()) != 0) {
      f.skipped = "set-up step failed: " + args[0] + " " + args[1];
      return f;
    }
  }
  pin_servers();
  char* stage_path = ::realpath(stage, nullptr);
  const std::string regwin = std::string(stage_path ? stage_path : stage) + "/Solvara/config/regwin.xml";
  std::free(stage_path);
  Service svc(env.data(), regwin);
  pin_clients();
  if (svc.port <= 0) {
    f.skipped = "the signing service did not start";
    return f;
  }
  // The key is listed once the service has found it.
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    const std::string users = call(svc.port, R"({"url":"SOF_GetUserList"})");
    const size_t at = users.find("||");
    if (at != std::string::npos) id = users.substr(at + 2, users.find("&&&", at) - at - 2);
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (id.empty()) {
    f.skipped = "the signing service lists no key";
    return f;
  }
  // The client's own work stays out of the figure, as the reference's does:
  // the request is whole before the clock starts, and the reply lands in a
  // buffer whose pages were touched before (a fresh page costs tens of
  // microseconds on a virtual machine, a 60 MB reply's worth a second).
  std::string landing(100u << 20, '\0');
  auto sign = [&](const std::string& text) {
    const std::string body = R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":")" + text + "\"}";
    std::string req = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n";
    req += body;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = dial(svc.port);
    send_all(fd, req);
    size_t got = 0, total = 0;
    while (got < landing.size()) {
      const ssize_t n = ::recv(fd, &landing[got], landing.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (!total) {
        const std::string_view head(landing.data(), got);
        const size_t sep = head.find("\r\n\r\n"), cl = head.find("Content-Length: ");
        if (sep != std::string_view::npos && cl != std::string_view::npos && cl < sep)
          total = sep + 4 + std::strtoul(landing.c_str() + cl + 16, nullptr, 10);
      }
      if (total && got >= total) break;
    }
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const bool signed_ok =
        total && got >= total && std::string_view(landing.data(), total).find("\"SignData\"") != std::string_view::npos;
    return signed_ok ? ms : -1.0;
  };
  // The first signature opens the key; what it loads stays.
  if (sign("warm-up") < 0) {
    f.skipped = "SignData failed";
    return f;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.idle_kb = svc.memory_kb("VmRSS:");
  for (auto [mb, out] : {std::pair<size_t, double*>{10, &f.ms10}, {60, &f.ms60}}) {
    const std::string text = sign_text(mb << 20);
    std::vector<double> ms, cpu;
    for (int i = 0; i < 3; ++i) {
      const double cpu0 = svc.cpu_us();
      const double t = sign(text);
      cpu.push_back((svc.cpu_us() - cpu0) / 1000);
      if (t < 0) {
        f.skipped = "SignData of " + std::to_string(mb) + " MB failed";
        return f;
      }
      ms.push_back(t);
    }
    *out = median_of(ms);
    if (mb == 10) f.cpu10 = median_of(cpu);
    if (mb == 10) {
      std::ofstream(dir + "/text10", std::ios::binary) << text;
      std::ofstream(dir + "/small", std::ios::binary) << "warm-up";
    }
  }
  // A second after the last reply, its connection closed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.after_kb = svc.memory_kb("VmRSS:");
  f.peak_kb = svc.memory_kb("VmHWM:");
  f.dgst10 =
      median_run_ms({"openssl", "dgst", "-sm3", "-out", "/dev/null", dir + "/text10"}, env.data(), &f.dgst10_cpu);
  f.sign_small =
      median_run_ms({"openssl", "dgst", "-sm3", "-sign", dir + "/sm2.pem", "-out", "/dev/null", dir + "/small"},
                    env.data(), &f.sign_small_cpu);
  f.dgst_small =
      median_run_ms({"openssl", "dgst", "-sm3", "-out", "/dev/null", dir + "/small"}, env.data(), &f.dgst_small_cpu);
  ::unlink((dir + "/text10").c_str());
  return f;
}

// True when every target of the phase that was measured is met.
bool print_sign_figures(const SignFigures& f) {
  std::printf(
      "Large SignData (SM2 software key; targets: 10 MB <= %.0f times openssl dgst -sm3 of the same text + one "
      "signature, 60 MB <= %.0f times the 10 MB figure, resident memory after <= idle + %.0f kB):\n",
      kMaxSignData10Ratio, kMaxSignData60Ratio, kMaxKeptAfterSignKb);
  if (!f.skipped.empty()) {
    std::printf("  not measured: %s\n", f.skipped.c_str());
    return false;
  }
  if (f.dgst10 < 0 || f.sign_small < 0 || f.dgst_small < 0) {
    std::printf("  not measured: the openssl command failed\n");
    return false;
  }
  // One process start is in the reference, as one request is in the service's figure.
  const double signature = std::max(0.0, f.sign_small - f.dgst_small);
  const double reference = f.dgst10 + signature;
  const bool ok10 = f.ms10 <= kMaxSignData10Ratio * reference, ok60 = f.ms60 <= kMaxSignData60Ratio * f.ms10,
             ok_mem = f.after_kb - f.idle_kb <= kMaxKeptAfterSignKb;
  std::printf("  reference: openssl dgst -sm3 of 10 MB %.1f ms + one signature %.1f ms = %.1f ms (medians of three)\n",
              f.dgst10, signature, reference);
  std::printf("  10 MB %.1f ms: %.2f times the reference (target <= %.0f) %s\n", f.ms10, f.ms10 / reference,
              kMaxSignData10Ratio, ok10 ? "ok" : "TARGET MISSED");
  std::printf("  60 MB %.1f ms: %.2f times the 10 MB figure (target <= %.0f) %s\n", f.ms60, f.ms60 / f.ms10,
              kMaxSignData60Ratio, ok60 ? "ok" : "TARGET MISSED");
  const double cpu_reference = f.dgst10_cpu + std::max(0.0, f.sign_small_cpu - f.dgst_small_cpu);
  std::printf(
      "  processor time: the service's for 10 MB %.0f ms, openssl's reference %.0f ms: %.2f times "
      "(the same target, not waiting for a processor)\n",
      f.cpu10, cpu_reference, cpu_reference > 0 ? f.cpu10 / cpu_reference : 0.0);
  std::printf(
      "  resident memory idle %.0f kB, a second after %.0f kB (%+.0f kB, target <= +%.0f kB; peak %.0f kB) %s\n",
      f.idle_kb, f.after_kb, f.after_kb - f.idle_kb, kMaxKeptAfterSignKb, f.peak_kb, ok_mem ? "ok" : "TARGET MISSED");
  return ok10 && ok60 && ok_mem;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  register_rounds();
  // The servers inherit the first two processors; the clients move off them.
  pin_servers();
  if (service().port <= 0) return 1;
  minimal();
  minimal_checked();
  pin_clients();
  // Settled after start-up before the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Memory start = Memory::of(service());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Memory after_load = Memory::of(service());
  const Memory after_bodies = after_large_bodies();
  std::printf("(service peak resident memory %.0f kB)\n", service().memory_kb("VmHWM:"));
  reporter.PrintTargets(start, after_load, after_bodies, setting("RequestTimeout", 120),
                        setting("MaxConnections", 1024));
  print_sign_figures(large_sign_data());
  benchmark::Shutdown();
  return 0;
}
