// SOF_SignData through the local service, the PIN dialog answered at once by
// a person on the dialog's own thread, against the key's own work for one
// request called directly (connect, PIN, public key, digest with Z,
// signature), and that against OpenSSL doing the same signature on the same
// key plus the key's PIN-hash derivation. Every request runs the service's
// whole path: the key list (kept while its devices, libraries and the
// certificate hold, read again otherwise), the PIN dialog, the digest and
// the signature.
// Targets: the service's own share (service less the key's work) at most
// 500 us; the key's work at most twice OpenSSL's signature and the PIN
// hash. A PIN try must reach the disk before the PIN is compared, so the
// run also measures one pwrite + fdatasync of 64 bytes in the token folder:
// SignData less OpenSSL's signature, the PIN hash and that sync at most
// 300 us, and the key's work at most 1.3 times those three. The service runs
// on one processor and the client on two others.
// GetUserList with 1, 4 and 16 keys plugged: at most a millisecond per
// key, growing linearly. Rates are per second of wall time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <winsock2.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer.h"
#include "PortChoice.h"
#include "KeyList.h"
#include "ThirdInterface.h"
#include "DeviceTables.h"
#include "host/extras.h"
#include "skf.h"
#include "host/ui.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

constexpr int kMaxKeys = 16;

// The service on one processor and the client on the next two (from
// KOVA_BENCH_FIRST_CPU, default 0), so that other load on the machine can be
// kept off them; nothing is pinned on a machine with fewer than four. The
// service serves one request at a time, and the paired runs do the key's own
// work on the service's processor: processors of a virtual machine need not
// be equally fast.
int first_cpu() {
  const std::string v = env("KOVA_BENCH_FIRST_CPU");
  return v.empty() ? 0 : std::atoi(v.c_str());
}
void pin_to(int first, int last) {
  const int n = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  if (n < 4 || first < 0 || last >= n) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = first; c <= last; ++c) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// The person at the PIN dialog, who types the PIN and presses OK the moment
// it opens, on the dialog's own thread. A scripted rule of two actions
// carries them out from a thread of its own, started for every dialog and
// waking the dialog's thread for each action: the person's cost, which the
// service's processor time and its latency counted as the service's.
struct PinAtOnce : host::ui::Responder {
  void on_open(host::ui::Surface& s) override {
    if (s.kind() != host::ui::Kind::Dialog || !s.matches(L"PIN码")) return;
    s.type(L"1007", L"12345678");
    s.click(L"1");
  }
};

struct Service {
  CKeyList keys;
  CThirdInterface dispatcher;
  std::unique_ptr<CHttpServer> server;
  std::string serial, rsa_serial;
  softtoken::Pkey key, rsa_key;
  SOCKET conn = INVALID_SOCKET;

  Service() {
    const std::string tools = env("KOVA_TOOLS"), stage = env("KOVA_STAGE"), root = env("KOVA_ROOT");
    const std::string st = tools + "/softtoken";
    sh(tools + "/kova-machine init " + root + " > /dev/null");
    sh(st + " register-all " + stage + " > /dev/null");
    sh(st + " create B1 --user-pin 12345678 --retries 10 > /dev/null");
    sh(st + " container B1 SM2_C --type sm2 > /dev/null");
    sh(st + " issue B1 SM2_C --subject 'CN=Bench,O=Org,C=CN' --only sign > /dev/null");
    sh(st + " create R1 --name R1 --user-pin 12345678 --retries 10 > /dev/null");
    sh(st + " container R1 RSA_C --type rsa > /dev/null");
    sh(st + " issue R1 RSA_C --subject 'CN=Bench RSA,O=Org,C=CN' --sig sha256 --only sign > /dev/null");
    sh(st + " plug B1 > /dev/null");
    sh(st + " plug R1 > /dev/null");
    softtoken::Token t;
    softtoken::load("B1", &t);
    key = softtoken::key_from_pem(t.app("KOVA_APP")->container("SM2_C")->sign_key);
    softtoken::Token r;
    softtoken::load("R1", &r);
    rsa_key = softtoken::key_from_pem(r.app("KOVA_APP")->container("RSA_C")->sign_key);
    host::ui::set_responder(std::make_shared<PinAtOnce>());
    std::vector<RegwinEntry> rows;
    ReadRegwinXml(host::to_bytes(host::windows_path(stage + "/Solvara/config/regwin.xml")), rows);
    keys.SetRegwin(rows);
    dispatcher.SetKeyList(&keys);
    dispatcher.SetProgramDir(host::to_bytes(host::windows_path(stage + "/Solvara")));
    // The service's threads (and the windows its worker makes) inherit the
    // processors of the thread that starts them; the client then moves.
    pin_to(first_cpu(), first_cpu());
    server = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher);
      if (!s->Start()) s.reset();
      return s;
    });
    pin_to(first_cpu() + 2, first_cpu() + 3);
    // "UserList" : "Bench||<serial>&&&Bench RSA||<serial>", in either order.
    std::string list = Call(R"({"url":"SOF_GetUserList"})");
    const size_t from = list.find("\"UserList\" : \"") + 15;
    std::string users = list.substr(from, list.find('"', from) - from);
    for (size_t at = 0; at < users.size();) {
      size_t end = users.find("&&&", at);
      if (end == std::string::npos) end = users.size();
      const std::string entry = users.substr(at, end - at);
      const size_t bar = entry.find("||");
      if (bar != std::string::npos) (entry.substr(0, bar) == "Bench RSA" ? rsa_serial : serial) = entry.substr(bar + 2);
      at = end + 3;
    }
  }

  // Plugs B1 and K2..Kn, unplugs the rest. The keys besides B1 are made
  // when GetUserList first needs them, so that SignData runs with one key.
  void PlugKeys(int n) {
    const std::string st = env("KOVA_TOOLS") + "/softtoken";
    for (; made < n && made < kMaxKeys; ++made) {
      const std::string k = "K" + std::to_string(made + 1);
      sh(st + " create " + k + " --name " + k + " --user-pin 12345678 > /dev/null");
      sh(st + " container " + k + " C --type sm2 > /dev/null");
      sh(st + " issue " + k + " C --subject 'CN=Key " + std::to_string(made + 1) + ",O=Org,C=CN' --only sign > /dev/null");
    }
    for (int i = 2; i <= kMaxKeys; ++i) {
      if ((i <= n) == plugged[i]) continue;
      sh(st + (i <= n ? " plug K" : " unplug K") + std::to_string(i) + " > /dev/null");
      plugged[i] = i <= n;
    }
  }
  bool plugged[kMaxKeys + 1] = {};
  int made = 1;

  std::string Call(const std::string& body) {
    if (conn == INVALID_SOCKET) {
      conn = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = inet_addr("127.0.0.1");
      a.sin_port = htons(server->Port());
      connect(conn, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::string req = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send(conn, req.data(), static_cast<int>(req.size()), 0);
    std::string buf;
    char tmp[16384];
    for (;;) {
      size_t sep = buf.find("\r\n\r\n"), cl = buf.find("Content-Length: ");
      if (sep != std::string::npos && cl != std::string::npos &&
          buf.size() >= sep + 4 + std::stoul(buf.substr(cl + 16)))
        return buf.substr(sep + 4);
      // The client looks for the reply without sleeping: waking a sleeping
      // thread is the client's cost (a tenth of a millisecond on a virtual
      // machine), not the service's.
      pollfd ready{static_cast<int>(conn), POLLIN, 0};
      while (::poll(&ready, 1, 0) == 0) {
      }
      int n = recv(conn, tmp, sizeof tmp, 0);
      if (n <= 0) return {};
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
};

Service& service() {
  static Service s;
  return s;
}

double cpu_us(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

const std::string kData = "the data a web page signs, about as long as a login challenge with its context";

// range(0): 0 the SM2 key, 1 the RSA key (SHA-256).
void BM_Service_SignData(benchmark::State& s) {
  Service& svc = service();
  const std::string& id = s.range(0) ? svc.rsa_serial : svc.serial;
  const std::string body = R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":")" + kData + "\"}";
  const auto t0 = std::chrono::steady_clock::now();
  const double process0 = cpu_us(CLOCK_PROCESS_CPUTIME_ID), thread0 = cpu_us(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : s) {
    std::string reply = svc.Call(body);
    if (reply.find("\"resultCode\" : \"0\"") == std::string::npos) {
      s.SkipWithError(("SignData failed: " + reply).c_str());
      break;
    }
  }
  // By wall time: the bench thread mostly waits for the service.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (seconds > 0) s.counters["req/s"] = static_cast<double>(s.iterations()) / seconds;
  // The service's threads' processor time per request (the process's less
  // this thread's): what other load on the machine disturbs least.
  const double service_cpu =
      (cpu_us(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpu_us(CLOCK_THREAD_CPUTIME_ID) - thread0);
  if (s.iterations() > 0) s.counters["svc_cpu_us"] = service_cpu / static_cast<double>(s.iterations());
}

// What the key does for one request, done by OpenSSL on the same private key:
// SM3 over Z and the data, and the SM2 signature.
void BM_OpenSSL_Sm2SignData(benchmark::State& s) {
  Service& svc = service();
  unsigned char sig[128];
  static const unsigned char kId[] = "1234567812345678";
  for (auto _ : s) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    size_t n = sizeof sig;
    if (EVP_DigestSignInit(md, &pctx, EVP_sm3(), nullptr, svc.key.get()) != 1 ||
        EVP_PKEY_CTX_set1_id(pctx, kId, 16) != 1 ||
        EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(kData.data()), kData.size()) != 1)
      s.SkipWithError("EVP_DigestSign");
    EVP_MD_CTX_free(md);
  }
}
// The key's work for one request, through its SKF interface directly.
// The key's own work for one SM2 SignData, as the service asks it of the key.
bool SignDirectSm2() {
  static const unsigned char kId[] = "1234567812345678";
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER con = nullptr;
  HANDLE hash = nullptr;
  ULONG retries = 0;
  ECCPUBLICKEYBLOB pub{};
  ULONG len = sizeof pub;
  BYTE digest[64];
  ULONG digest_len = sizeof digest;
  ECCSIGNATUREBLOB sig{};
  bool ok = SKF_ConnectDev(const_cast<char*>("B1"), &dev) == SAR_OK &&
            SKF_OpenApplication(dev, const_cast<char*>("KOVA_APP"), &app) == SAR_OK &&
            SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("12345678"), &retries) == SAR_OK &&
            SKF_OpenContainer(app, const_cast<char*>("SM2_C"), &con) == SAR_OK &&
            SKF_ExportPublicKey(con, TRUE, reinterpret_cast<BYTE*>(&pub), &len) == SAR_OK &&
            SKF_DigestInit(dev, SGD_SM3, &pub, const_cast<unsigned char*>(kId), 16, &hash) == SAR_OK &&
            SKF_Digest(hash, reinterpret_cast<BYTE*>(const_cast<char*>(kData.data())), static_cast<ULONG>(kData.size()),
                       digest, &digest_len) == SAR_OK &&
            SKF_ECCSignData(con, digest, digest_len, &sig) == SAR_OK;
  if (hash) SKF_CloseHandle(hash);
  if (con) SKF_CloseContainer(con);
  if (app) SKF_CloseApplication(app);
  if (dev) SKF_DisConnectDev(dev);
  return ok;
}

void BM_Key_SignDataDirect(benchmark::State& s) {
  Service& svc = service();
  (void)svc;
  for (auto _ : s)
    if (!SignDirectSm2()) s.SkipWithError("the key's SKF calls failed");
}
// The same for the RSA key: a SHA-256 digest, signed with PKCS #1 v1.5.
void BM_OpenSSL_RsaSignData(benchmark::State& s) {
  Service& svc = service();
  unsigned char sig[512];
  for (auto _ : s) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t n = sizeof sig;
    if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, svc.rsa_key.get()) != 1 ||
        EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(kData.data()), kData.size()) != 1)
      s.SkipWithError("EVP_DigestSign");
    EVP_MD_CTX_free(md);
  }
}
// The key's own work for one RSA SignData (SHA-256).
bool SignDirectRsa() {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER con = nullptr;
  HANDLE hash = nullptr;
  ULONG retries = 0;
  BYTE digest[64];
  ULONG digest_len = sizeof digest;
  BYTE sig[512];
  ULONG sig_len = sizeof sig;
  bool ok = SKF_ConnectDev(const_cast<char*>("R1"), &dev) == SAR_OK &&
            SKF_OpenApplication(dev, const_cast<char*>("KOVA_APP"), &app) == SAR_OK &&
            SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("12345678"), &retries) == SAR_OK &&
            SKF_OpenContainer(app, const_cast<char*>("RSA_C"), &con) == SAR_OK &&
            SKF_DigestInit(dev, SGD_SHA256, nullptr, nullptr, 0, &hash) == SAR_OK &&
            SKF_Digest(hash, reinterpret_cast<BYTE*>(const_cast<char*>(kData.data())), static_cast<ULONG>(kData.size()),
                       digest, &digest_len) == SAR_OK &&
            SKF_RSASignData(con, digest, digest_len, sig, &sig_len) == SAR_OK;
  if (hash) SKF_CloseHandle(hash);
  if (con) SKF_CloseContainer(con);
  if (app) SKF_CloseApplication(app);
  if (dev) SKF_DisConnectDev(dev);
  return ok;
}

void BM_Key_RsaSignDataDirect(benchmark::State& s) {
  for (auto _ : s)
    if (!SignDirectRsa()) s.SkipWithError("the key's SKF calls failed");
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A service request and the key's own work for it, one after the other in
// each iteration and on the service's processor (which need not be as fast
// as the client's): both meet the same load and the same processor, so
// their difference holds where two runs taken a while apart do not.
void BM_SignData_Paired(benchmark::State& s) {
  Service& svc = service();
  const bool rsa = s.range(0) != 0;
  const std::string& id = rsa ? svc.rsa_serial : svc.serial;
  const std::string body = R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":")" + kData + "\"}";
  std::vector<double> service_us, key_us, own_us;
  service_us.reserve(4096);
  key_us.reserve(4096);
  own_us.reserve(4096);
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = svc.Call(body);
    const auto t1 = std::chrono::steady_clock::now();
    // Moving this thread is the bench's own cost: neither side is charged.
    pin_to(first_cpu(), first_cpu());
    const auto t1_moved = std::chrono::steady_clock::now();
    const bool ok = rsa ? SignDirectRsa() : SignDirectSm2();
    const auto t2 = std::chrono::steady_clock::now();
    pin_to(first_cpu() + 2, first_cpu() + 3);
    if (reply.find("\"resultCode\" : \"0\"") == std::string::npos || !ok) {
      s.SkipWithError(("SignData failed: " + reply).c_str());
      break;
    }
    service_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    key_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1_moved).count());
    own_us.push_back(service_us.back() - key_us.back());
  }
  // Medians: a pause of the machine in one iteration moves a mean by
  // milliseconds, a median not at all.
  if (!own_us.empty()) {
    s.counters["service_us"] = median(service_us);
    s.counters["key_us"] = median(key_us);
    s.counters["own_us"] = median(own_us);
  }
}
// What the disk asks for one counted PIN try: 64 bytes written in place in
// a file of the token folder and synced (fdatasync), as the key's counter
// record is. Its median is the physical floor a PIN try pays.
void BM_Disk_PwriteFdatasync(benchmark::State& s) {
  Service& svc = service();
  (void)svc;
  const std::string path = softtoken::tokens_dir() + "/.bench-sync";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    s.SkipWithError("cannot open a file in the token folder");
    return;
  }
  char bytes[64] = {};
  std::vector<double> us;
  us.reserve(4096);
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    ++bytes[0];
    if (::pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) || ::fdatasync(fd) != 0) {
      s.SkipWithError("pwrite or fdatasync");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  if (!us.empty()) s.counters["median_us"] = median(us);
}

// The key's PIN check: its hash derivation over the stored salt.
void BM_Key_PinHash(benchmark::State& s) {
  softtoken::Pin pin = softtoken::make_pin("12345678", 10);
  for (auto _ : s)
    if (softtoken::check_pin(&pin, "12345678") != softtoken::PinResult::ok) s.SkipWithError("check_pin");
}

void BM_Service_GetUserList(benchmark::State& s) {
  Service& svc = service();
  const int keys = static_cast<int>(s.range(0));
  // The RSA key sits out, so that the list holds the keys counted.
  sh(env("KOVA_TOOLS") + "/softtoken unplug R1 > /dev/null");
  svc.PlugKeys(keys);
  for (auto _ : s) {
    std::string reply = svc.Call(R"({"url":"SOF_GetUserList"})");
    size_t n = 0;
    for (size_t at = reply.find("||"); at != std::string::npos; at = reply.find("||", at + 2)) ++n;
    if (n != static_cast<size_t>(keys)) {
      s.SkipWithError(("GetUserList did not list every key: " + reply).c_str());
      break;
    }
  }
  svc.PlugKeys(1);
  sh(env("KOVA_TOOLS") + "/softtoken plug R1 > /dev/null");
}
}  // namespace

BENCHMARK(BM_Service_SignData)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_OpenSSL_Sm2SignData)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenSSL_RsaSignData)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Key_PinHash)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Disk_PwriteFdatasync)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Key_SignDataDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Key_RsaSignDataDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SignData_Paired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Service_GetUserList)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Report : benchmark::ConsoleReporter {
    std::map<std::string, double> us;   // wall time per iteration, by run name
    std::map<std::string, double> cpu;  // the bench thread's processor time per iteration
    std::map<std::string, double> service_cpu;
    // Medians over the iterations of the paired runs.
    std::map<std::string, double> paired_service, paired_key, paired_own;
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const auto& r : runs) {
        if (r.error_occurred) continue;
        const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
        us[name] = r.GetAdjustedRealTime();
        cpu[name] = r.GetAdjustedCPUTime();
        auto it = r.counters.find("svc_cpu_us");
        if (it != r.counters.end()) service_cpu[name] = it->second;
        if (auto m = r.counters.find("median_us"); m != r.counters.end()) medians[name] = m->second;
        if (auto sv = r.counters.find("service_us"), k = r.counters.find("key_us");
            sv != r.counters.end() && k != r.counters.end()) {
          paired_service[name] = sv->second;
          paired_key[name] = k->second;
          if (auto own = r.counters.find("own_us"); own != r.counters.end()) paired_own[name] = own->second;
        }
      }
    }
    static double in(const std::map<std::string, double>& m, const std::string& name) {
      auto it = m.find(name);
      return it == m.end() ? 0 : it->second;
    }
    double get(const std::string& name) const {
      auto it = us.find(name);
      return it == us.end() ? 0 : it->second;
    }
  } report;
  benchmark::RunSpecifiedBenchmarks(&report);
  const double pin = report.get("BM_Key_PinHash");
  // The disk's floor for one counted try, measured in this run.
  const double sync = Report::in(report.medians, "BM_Disk_PwriteFdatasync");
  if (sync > 0) std::printf("\npwrite + fdatasync of 64 bytes in the token folder: %.0f us (median)\n", sync);
  struct Alg {
    const char* name;
    const char* service;
    const char* key;
    const char* openssl;
    const char* paired;
  };
  std::printf("\n");
  for (const Alg& a :
       {Alg{"SM2", "BM_Service_SignData/0", "BM_Key_SignDataDirect", "BM_OpenSSL_Sm2SignData", "BM_SignData_Paired/0"},
        Alg{"RSA", "BM_Service_SignData/1", "BM_Key_RsaSignDataDirect", "BM_OpenSSL_RsaSignData",
            "BM_SignData_Paired/1"}}) {
    const double service = report.get(a.service), key = report.get(a.key), openssl = report.get(a.openssl);
    if (service > 0 && key > 0) {
      const double share = service - key;
      std::printf("SignData %s: %.0f us per request (%.0f requests/s of wall time); the key's own work %.0f us\n",
                  a.name, service, 1e6 / service, key);
      std::printf("  service's own share from the two runs %.0f us\n", share);
      const double service_cpu = Report::in(report.service_cpu, a.service), key_cpu = Report::in(report.cpu, a.key);
      if (service_cpu > 0 && key_cpu > 0)
        std::printf(
            "  by processor time (less disturbed by other load): service %.0f us, key %.0f us, own share %.0f us\n",
            service_cpu, key_cpu, service_cpu - key_cpu);
    }
    const double paired_service = Report::in(report.paired_service, a.paired),
                 paired_key = Report::in(report.paired_key, a.paired);
    if (paired_service > 0 && paired_key > 0) {
      const double share = Report::in(report.paired_own, a.paired);
      std::printf(
          "  service's own share %.0f us, request and key run in turn (medians of each iteration: %.0f us against "
          "%.0f us; target <= 500 us): %s\n",
          share, paired_service, paired_key, share <= 500 ? "ok" : "TARGET MISSED");
    }
    // SignData's own share as the request's latency less what the key
    // cannot avoid: OpenSSL's signature, the PIN hash and one counted try.
    if (paired_service > 0 && openssl > 0 && pin > 0 && sync > 0) {
      const double own = paired_service - openssl - pin - sync;
      std::printf(
          "  SignData %.0f us less OpenSSL's signature %.0f us, the PIN hash %.0f us and one fdatasync %.0f us: "
          "%.0f us (target <= 300 us): %s\n",
          paired_service, openssl, pin, sync, own, own <= 300 ? "ok" : "TARGET MISSED");
    }
    if (key > 0 && openssl > 0 && pin > 0 && sync > 0) {
      const double floor = openssl + pin + sync, ratio = key / floor;
      std::printf(
          "  key's work %.0f us against OpenSSL's %s signature + PIN hash + one fdatasync %.0f us: %.2f times "
          "(target <= 1.3): %s\n",
          key, a.name, floor, ratio, ratio <= 1.3 ? "ok" : "TARGET MISSED");
    }
    if (key > 0 && openssl > 0 && pin > 0) {
      const double ratio = key / (openssl + pin);
      std::printf("  key's work %.0f us against OpenSSL's %s signature %.0f us + PIN hash %.0f us: %.2f times (target "
                  "<= 2): %s\n",
                  key, a.name, openssl, pin, ratio, ratio <= 2 ? "ok" : "TARGET MISSED");
    }
  }
  const double one = report.get("BM_Service_GetUserList/1"), four = report.get("BM_Service_GetUserList/4"),
               sixteen = report.get("BM_Service_GetUserList/16");
  if (one > 0 && four > 0 && sixteen > 0) {
    // Linear: each key added costs what the keys before it cost, so the
    // growth from 4 to 16 keys, per key added, stays near that from 1 to 4.
    const double per_key = (sixteen - four) / 12, first = (four - one) / 3;
    const bool linear = per_key <= 1.5 * first + 50;
    std::printf("GetUserList: %.0f us with 1 key, %.0f with 4, %.0f with 16: %.0f us per key added (1 to 4: %.0f)\n", one,
                four, sixteen, per_key, first);
    std::printf("  per key (target <= 1000 us): %s; linear growth: %s\n",
                sixteen / 16 <= 1000 && per_key <= 1000 ? "ok" : "TARGET MISSED", linear ? "ok" : "TARGET MISSED");
  }
  return 0;
}
