// The proxy: endpoint from the shared server setting, a context of its own
// per call with the service's time-outs, and the result copied out in the
// service's string form before the context goes.
#include "sof/soapSender.h"

#include <stdsoap2.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "annotated_mutex.h"
#include "host/base.h"
#include "sof/sof_text.h"
#include "sof/stubs.h"

const char* const sof::kDefaultServer = "127.0.0.1";

namespace {

// SetServer runs on the service's worker thread while the dialog's thread
// may be forming an endpoint.
kova::Mutex g_server_lock;
std::string& server_text() REQUIRES(g_server_lock) {
  static std::string s = sof::kDefaultServer;
  return s;
}
int g_port GUARDED_BY(g_server_lock) = sof::kDefaultPort;

// Only a host name or a dotted address may reach the URL: nothing that could
// add a path, a query, credentials or another port.
bool is_host(const std::string& h) {
  if (h.empty()) return false;
  for (unsigned char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The endpoint of one operation, or false when none can be formed from the
// setting (the call then fails as an unreachable server would).
bool format_endpoint(const char* operation, char (&endpoint)[200]) {
  std::string host;
  int port;
  {
    kova::MutexLock lock(g_server_lock);
    host = server_text();
    port = g_port;
  }
  std::memset(endpoint, 0, sizeof endpoint);
  if (!is_host(host) || port < 1 || port > 65535) return false;
  int n = std::snprintf(endpoint, sizeof endpoint, "http://%s:%d/camanager/webservice/sOF_%s", host.c_str(), port,
                        operation);
  return n > 0 && n < static_cast<int>(sizeof endpoint);
}

// How many times faster than real time the program's clock runs: 1 on a
// machine, more under the test clock, which shortens every wait. The tick
// count follows the program's clock and the performance counter real time;
// a look of 2 ms tells them apart. That look spins, so it is taken once and
// then only again when the tick count no longer follows the counter at the
// rate found (a test that changed its clock): a call on the machine does not
// spin at all after the first.
class ClockRate {
 public:
  double Get() {
    LARGE_INTEGER freq{}, now{};
    if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0 || !QueryPerformanceCounter(&now)) return 1.0;
    const ULONGLONG ticks = GetTickCount64();
    kova::MutexLock lock(mu_);
    if (known_) {
      const double real_ms =
          static_cast<double>(now.QuadPart - at_.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
      const double expected = static_cast<double>(ticks_) + real_ms * rate_;
      // The tick count is whole milliseconds and the rate a 2 ms look's.
      if (std::fabs(static_cast<double>(ticks) - expected) <= 2.0 + real_ms * rate_ * 0.05) return rate_;
    }
    rate_ = Look(freq);
    QueryPerformanceCounter(&at_);
    ticks_ = GetTickCount64();
    known_ = true;
    return rate_;
  }

 private:
  static double Look(const LARGE_INTEGER& freq) {
    LARGE_INTEGER start{}, now{};
    QueryPerformanceCounter(&start);
    const ULONGLONG ticks = GetTickCount64();
    do {
      QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000 < 2 * freq.QuadPart);
    const double real_ms =
        static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
    const double rate = static_cast<double>(GetTickCount64() - ticks) / real_ms;
    return rate < 2.0 ? 1.0 : rate;
  }

  kova::Mutex mu_;
  bool known_ GUARDED_BY(mu_) = false;
  double rate_ GUARDED_BY(mu_) = 1.0;
  LARGE_INTEGER at_ GUARDED_BY(mu_){};
  ULONGLONG ticks_ GUARDED_BY(mu_) = 0;
};

double clock_rate() {
  static ClockRate rate;
  return rate.Get();
}

// The runtime reads positive time-outs as seconds and negative ones as
// microseconds; the test clock shortens them like every other wait.
int timeout(int seconds, double scale) {
  if (scale == 1.0) return seconds;
  double us = seconds * 1e6 / scale;
  return -static_cast<int>(us < 1000 ? 1000 : us);
}

template <class Response, class Call, class Copy>
int run(const char* operation, Call call, Copy copy) {
  // GetCertInfo sets the runtime's locale to the Chinese code page, for the
  // rest of the process (what was in force before is not put back).
  if (std::strcmp(operation, "GetCertInfo") == 0) _wsetlocale(LC_ALL, L".936");
  char endpoint[200];
  if (!format_endpoint(operation, endpoint)) return sof::kSoapTcpError;
  // The context is some 100 KB: on the heap, so that a thread with a small
  // stack can call too. It lives for this call only.
  std::unique_ptr<struct soap> ctx(new (std::nothrow) struct soap());
  if (!ctx) return sof::kSoapEom;
  struct soap* soap = ctx.get();
  const double scale = clock_rate();
  soap->recv_timeout = timeout(10, scale);
  soap->send_timeout = timeout(10, scale);
  soap->connect_timeout = timeout(1, scale);
  int code;
  {
    Response response;
    code = call(soap, endpoint, response);
    if (code == sof::kSoapOk) code = copy(response);
  }
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  return code;
}

int copy_text(const std::wstring* value, std::string& out) {
  if (value) out = WStringToAnsi(*value);
  return sof::kSoapOk;
}

int copy_instance(const WS1__sofSecurityEngineDeal* value, std::string& out) {
  if (!value) return 1;
  return copy_text(value->webAppName, out);
}

}  // namespace

void soapSender::SetServer(std::string sServer, int nPort) {
  kova::MutexLock lock(g_server_lock);
  server_text() = std::move(sServer);
  g_port = nPort;
}

std::string soapSender::Server() {
  kova::MutexLock lock(g_server_lock);
  return server_text();
}

int soapSender::Port() {
  kova::MutexLock lock(g_server_lock);
  return g_port;
}

#define SOF_PROXY_COPY_Str [&](auto& r) { return copy_text(r.return_, szResp); }
#define SOF_PROXY_COPY_Deal [&](auto& r) { return copy_instance(r.return_, szResp); }
#define SOF_PROXY_COPY_Bool [&](auto& r) { bResp = r.return_ ? 1 : 0; return static_cast<int>(sof::kSoapOk); }
#define SOF_PROXY_COPY_Int [&](auto& r) { nResp = r.return_; return static_cast<int>(sof::kSoapOk); }

#define SOF_DEFINE_PROXY(op, ret, members)                                                   \
  int soapSender::SOF_##op(WS1__SOF_USCORE##op* sofRequest, SOF_PROXY_OUT_##ret) {           \
    return run<WS1__SOF_USCORE##op##Response>(                                               \
        #op,                                                                                 \
        [&](struct soap* s, const char* e, WS1__SOF_USCORE##op##Response& r) {               \
          return soap_call___WS1__SOF_USCORE##op(s, e, sofRequest, r);                       \
        },                                                                                   \
        SOF_PROXY_COPY_##ret);                                                               \
  }
SOF_OPERATIONS(SOF_DEFINE_PROXY, SOF_PROXY_NO_MEMBER)
