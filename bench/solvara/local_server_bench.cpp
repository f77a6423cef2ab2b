// Requests per second and p99 latency of {"url":"SOF_GetVersion"} through the
// service's local server, against a minimal epoll responder that returns the
// same bytes; over one kept-alive connection and over new connections.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>


// The service with its real dispatcher (service_side.cpp: the Windows side).
int start_service();

namespace {
std::string request_for(int port) {
  std::string body = R"({"url":"SOF_GetVersion"})";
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
bool read_reply(int fd, std::string& buf) {
  for (;;) {
    size_t sep = buf.find("\r\n\r\n");
    if (sep != std::string::npos) {
      size_t cl = buf.find("Content-Length: ");
      size_t total = sep + 4 + std::strtoul(buf.c_str() + cl + 16, nullptr, 10) + 2;
      if (buf.size() >= total) {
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

// A minimal HTTP responder on epoll: frames by the blank line and
// Content-Length, answers every request with a fixed reply of the same shape.
struct Minimal {
  int listen_fd = -1, port = 0;
  std::string reply;
  std::atomic<bool> stop{false};
  std::thread th;
  Minimal() {
    std::string body = "{\n   \"puiVersion\" : \"2.1.0.8\",\n   \"resultCode\" : \"0\"\n}\n";
    reply = "HTTP/1.1 200 OK\r\nServer: Apache-Coyote/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Type: application/json;charset=UTF-8\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" + body + "\r\n";
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 200);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this] { run(); });
  }
  ~Minimal() {
    stop = true;
    ::shutdown(listen_fd, SHUT_RDWR);
    th.join();
    ::close(listen_fd);
  }
  void run() {
    int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
    std::vector<std::string> bufs(65536);
    epoll_event evs[64];
    while (!stop) {
      int n = ::epoll_wait(ep, evs, 64, 100);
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
    ::close(ep);
  }
};

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void keep_alive(benchmark::State& state, int port) {
  int fd = dial(port);
  std::string req = request_for(port), buf;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!read_reply(fd, buf)) state.SkipWithError("no reply");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  report(state, us);
}

void new_connections(benchmark::State& state, int port) {
  std::string req = request_for(port);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = dial(port);
    std::string buf;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!read_reply(fd, buf)) state.SkipWithError("no reply");
    ::close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report(state, us);
}

int service_port() {
  static int port = start_service();
  return port;
}
Minimal& minimal() {
  static Minimal m;
  return m;
}

void BM_Service_KeepAlive(benchmark::State& s) { keep_alive(s, service_port()); }
void BM_Minimal_KeepAlive(benchmark::State& s) { keep_alive(s, minimal().port); }
void BM_Service_NewConnection(benchmark::State& s) { new_connections(s, service_port()); }
void BM_Minimal_NewConnection(benchmark::State& s) { new_connections(s, minimal().port); }
BENCHMARK(BM_Service_KeepAlive)->MinTime(2.0);
BENCHMARK(BM_Minimal_KeepAlive)->MinTime(2.0);
BENCHMARK(BM_Service_NewConnection)->MinTime(2.0);
BENCHMARK(BM_Minimal_NewConnection)->MinTime(2.0);

// Resident memory of the idle service, read from /proc after start.
void BM_Service_IdleResidentMemory(benchmark::State& state) {
  service_port();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) state.counters["rss_kB"] = std::strtod(line.c_str() + 6, nullptr);
}
BENCHMARK(BM_Service_IdleResidentMemory)->Iterations(1);
}  // namespace

BENCHMARK_MAIN();
