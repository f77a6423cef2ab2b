// Requests per second and p99 latency of {"url":"SOF_GetVersion"} through the
// service's local server, against a minimal epoll responder that returns the
// same bytes; over one kept-alive connection and over new connections. The
// service runs in a process of its own (service_side.cpp), laid out, logging
// and configured as installed, so that its idle resident memory is its own.
// Prints the ratios and whether each target is met.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// Targets: the service's throughput against the minimal responder's, its
// p99 latency, and its resident memory while idle.
constexpr double kMinKeepAliveRatio = 0.8;
constexpr double kMinNewConnectionRatio = 0.7;
// A 16 MB body: within this many times the minimal responder's time on it.
constexpr double kMaxLargeBodyRatio = 3;
constexpr double kMaxP99Us = 1000;
constexpr double kMaxIdleRssKb = 10 * 1024;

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

// Reads one reply: headers, Content-Length bytes and the trailing CR LF.
bool read_reply(int fd, std::string& buf, std::string* reply = nullptr) {
  for (;;) {
    size_t sep = buf.find("\r\n\r\n");
    if (sep != std::string::npos) {
      size_t cl = buf.find("Content-Length: ");
      if (cl == std::string::npos) return false;
      size_t total = sep + 4 + std::strtoul(buf.c_str() + cl + 16, nullptr, 10) + 2;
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

  Service() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(SOLVARA_BENCH_SERVICE), nullptr};
    if (posix_spawn(&pid, SOLVARA_BENCH_SERVICE, &fa, nullptr, argv, environ) != 0) pid = -1;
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
  double memory_kb(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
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

// A minimal HTTP responder on epoll: frames by the blank line and
// Content-Length, answers every request with the service's reply bytes. It
// runs in a process of its own like the service, so that both pay the same
// for crossing between processes.
struct Minimal {
  int port = 0;
  pid_t pid = -1;
  explicit Minimal(const std::string& reply) {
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
      run(listen_fd, reply);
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
  static void run(int listen_fd, const std::string& reply) {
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
  static Minimal m(service().reply);
  return m;
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void keep_alive(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  int fd = dial(port);
  std::string req = request_for(port), buf;
  std::vector<double> us;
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

// One request with a body of range(0) MB over a kept-alive connection.
void large_body(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("no server");
  int fd = dial(port);
  const std::string req = request_for(port, static_cast<size_t>(state.range(0)) << 20);
  std::string buf;
  for (auto _ : state) {
    for (size_t sent = 0; sent < req.size();) {
      ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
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

// The service's processor time per request: what the service itself costs,
// less disturbed by other load on the machine than the times are.
template <class Run>
void with_service_cpu(benchmark::State& state, Run run) {
  double before = service().cpu_us();
  run();
  if (state.iterations() > 0)
    state.counters["svc_cpu_us"] = (service().cpu_us() - before) / static_cast<double>(state.iterations());
}

void BM_Service_KeepAlive(benchmark::State& s) {
  with_service_cpu(s, [&] { keep_alive(s, service().port); });
}
template <class Run>
void with_minimal_cpu(benchmark::State& state, Run run) {
  double before = process_cpu_us(minimal().pid);
  run();
  if (state.iterations() > 0)
    state.counters["svc_cpu_us"] = (process_cpu_us(minimal().pid) - before) / static_cast<double>(state.iterations());
}

void BM_Minimal_KeepAlive(benchmark::State& s) {
  with_minimal_cpu(s, [&] { keep_alive(s, minimal().port); });
}
void BM_Service_NewConnection(benchmark::State& s) {
  with_service_cpu(s, [&] { new_connections(s, service().port); });
}
void BM_Minimal_NewConnection(benchmark::State& s) {
  with_minimal_cpu(s, [&] { new_connections(s, minimal().port); });
}
void BM_Service_LargeBody(benchmark::State& s) { large_body(s, service().port); }
void BM_Minimal_LargeBody(benchmark::State& s) { large_body(s, minimal().port); }

// Three short runs each; the medians are compared, which keeps a burst of
// other load on the machine from deciding a ratio.
BENCHMARK(BM_Service_KeepAlive)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Minimal_KeepAlive)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Service_NewConnection)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Minimal_NewConnection)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Service_LargeBody)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_Minimal_LargeBody)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

// Keeps each run's time per request and p99 so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // With repetitions, the median stands for the runs.
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
      std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      times_[name] = r.GetAdjustedRealTime();
      auto p = r.counters.find("p99_us");
      if (p != r.counters.end()) p99_[name] = p->second.value;
      auto c = r.counters.find("svc_cpu_us");
      if (c != r.counters.end()) cpu_[name] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // True when every target that was measured is met.
  bool PrintTargets(double rss_start_kb, double rss_idle_kb) const {
    bool all = true;
    auto verdict = [&](bool ok) {
      all = all && ok;
      return ok ? "ok" : "TARGET MISSED";
    };
    std::printf("\nService against the minimal responder (throughput ratio targets: kept alive >= %.2f, new "
                "connections >= %.2f; p99 < %.0f us):\n",
                kMinKeepAliveRatio, kMinNewConnectionRatio, kMaxP99Us);
    for (const char* mode : {"KeepAlive", "NewConnection"}) {
      auto s = times_.find(std::string("BM_Service_") + mode);
      auto m = times_.find(std::string("BM_Minimal_") + mode);
      if (s == times_.end() || m == times_.end() || s->second <= 0) continue;
      const double target = std::string(mode) == "KeepAlive" ? kMinKeepAliveRatio : kMinNewConnectionRatio;
      double ratio = m->second / s->second;
      std::printf("  %-13s throughput %.2f of minimal (%.1f us vs %.1f us per request) %s\n", mode, ratio,
                  s->second / 1000, m->second / 1000, verdict(ratio >= target));
      if (cpu_.count(s->first) && cpu_.count(m->first))
        std::printf("  %-13s processor time per request %.1f us vs %.1f us (less disturbed by other load)\n", mode,
                    cpu_.at(s->first), cpu_.at(m->first));
      auto p = p99_.find(s->first);
      if (p != p99_.end())
        std::printf("  %-13s p99 %.0f us (minimal %.0f us) %s\n", mode, p->second,
                    p99_.count(m->first) ? p99_.at(m->first) : 0.0, verdict(p->second < kMaxP99Us));
    }
    auto at = [&](const char* name) {
      auto it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second;
    };
    const double s1 = at("BM_Service_LargeBody/1"), s4 = at("BM_Service_LargeBody/4"),
                 s16 = at("BM_Service_LargeBody/16"), m1 = at("BM_Minimal_LargeBody/1"),
                 m4 = at("BM_Minimal_LargeBody/4"), m16 = at("BM_Minimal_LargeBody/16");
    if (s1 > 0 && s4 > 0 && s16 > 0 && m1 > 0 && m4 > 0 && m16 > 0) {
      // Times are in ms here (the runs' unit).
      std::printf("Request bodies (target: 16 MB within %.0f times the minimal responder, cost linear in size):\n",
                  kMaxLargeBodyRatio);
      std::printf("  16 MB %.1f ms vs %.1f ms: %.2f times %s\n", s16, m16, s16 / m16,
                  verdict(s16 / m16 <= kMaxLargeBodyRatio));
      // Linear: the service's time grows with the size as the minimal
      // responder's does (both pay for memory once bodies leave the caches).
      std::printf("  1, 4, 16 MB: %.2f, %.1f, %.1f ms (minimal %.2f, %.1f, %.1f): from 1 to 16 MB %.1f times (minimal "
                  "%.1f) %s\n",
                  s1, s4, s16, m1, m4, m16, s16 / s1, m16 / m1, verdict(s16 / s1 <= 1.5 * (m16 / m1)));
    }
    std::printf("Idle resident memory of the service (target < %.0f kB):\n", kMaxIdleRssKb);
    std::printf("  after start %.0f kB %s\n", rss_start_kb, verdict(rss_start_kb > 0 && rss_start_kb < kMaxIdleRssKb));
    std::printf("  after load  %.0f kB %s\n", rss_idle_kb, verdict(rss_idle_kb > 0 && rss_idle_kb < kMaxIdleRssKb));
    return all;
  }

 private:
  std::map<std::string, double> times_, p99_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (service().port <= 0) return 1;
  minimal();
  // Settled after start-up before the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double rss_start = service().memory_kb("VmRSS:");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double rss_idle = service().memory_kb("VmRSS:");
  std::printf("(service peak resident memory %.0f kB)\n", service().memory_kb("VmHWM:"));
  reporter.PrintTargets(rss_start, rss_idle);
  benchmark::Shutdown();
  return 0;
}
