// SOF_SignData through the local service, the PIN dialog answered at once by
// a scripted user, against signing with OpenSSL directly on the same key (SM3
// with the Z value and SM2), and against the key's own work for one request
// called directly (connect, PIN, public key, digest with Z, signature). Every
// request runs the service's whole path: the key refresh (libraries loaded
// again, certificates read again), the PIN dialog, the digest and the
// signature on the key. The service's own share is the difference to the
// key's work; the target is under a millisecond.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <winsock2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "HttpServer.h"
#include "KeyList.h"
#include "ThirdInterface.h"
#include "XmlConfig.h"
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

struct Service {
  CKeyList keys;
  CThirdInterface dispatcher;
  std::unique_ptr<CHttpServer> server;
  std::string serial;
  softtoken::Pkey key;
  SOCKET conn = INVALID_SOCKET;

  Service() {
    const std::string tools = env("KOVA_TOOLS"), stage = env("KOVA_STAGE"), root = env("KOVA_ROOT");
    const std::string st = tools + "/softtoken";
    sh(tools + "/kova-machine init " + root + " > /dev/null");
    sh(st + " register-all " + stage + " > /dev/null");
    sh(st + " create B1 --user-pin 12345678 --retries 10 > /dev/null");
    sh(st + " container B1 SM2_C --type sm2 > /dev/null");
    sh(st + " issue B1 SM2_C --subject 'CN=Bench,O=Org,C=CN' --only sign > /dev/null");
    sh(st + " plug B1 > /dev/null");
    softtoken::Token t;
    softtoken::load("B1", &t);
    key = softtoken::key_from_pem(t.app("KOVA_APP")->container("SM2_C")->sign_key);
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    user->add_rule(L"always dialog PIN码 => type 1007 12345678; click 1");
    host::ui::set_responder(user);
    std::vector<RegwinEntry> rows;
    ReadRegwinXml(host::to_bytes(host::windows_path(stage + "/Solvara/config/regwin.xml")), rows);
    keys.SetRegwin(rows);
    dispatcher.SetKeyList(&keys);
    dispatcher.SetProgramDir(host::to_bytes(host::windows_path(stage + "/Solvara")));
    server = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher);
      if (!s->Start()) s.reset();
      return s;
    });
    std::string list = Call(R"({"url":"SOF_GetUserList"})");
    size_t at = list.find("||");
    serial = list.substr(at + 2, list.find('"', at) - at - 2);
  }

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

const std::string kData = "the data a web page signs, about as long as a login challenge with its context";

void BM_Service_SignData(benchmark::State& s) {
  Service& svc = service();
  const std::string body = R"({"url":"SOF_SignData","CertID":")" + svc.serial + R"(","InData":")" + kData + "\"}";
  for (auto _ : s) {
    std::string reply = svc.Call(body);
    if (reply.find("\"resultCode\" : \"0\"") == std::string::npos) {
      s.SkipWithError(("SignData failed: " + reply).c_str());
      break;
    }
  }
  s.counters["req/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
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
  s.counters["sig/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}
// The key's work for one request, through its SKF interface directly.
void BM_Key_SignDataDirect(benchmark::State& s) {
  Service& svc = service();
  (void)svc;
  static const unsigned char kId[] = "1234567812345678";
  for (auto _ : s) {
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
              SKF_Digest(hash, reinterpret_cast<BYTE*>(const_cast<char*>(kData.data())),
                         static_cast<ULONG>(kData.size()), digest, &digest_len) == SAR_OK &&
              SKF_ECCSignData(con, digest, digest_len, &sig) == SAR_OK;
    if (!ok) s.SkipWithError("the key's SKF calls failed");
    if (con) SKF_CloseContainer(con);
    if (app) SKF_CloseApplication(app);
    if (dev) SKF_DisConnectDev(dev);
  }
}
}  // namespace

BENCHMARK(BM_Service_SignData)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_OpenSSL_Sm2SignData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Key_SignDataDirect)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Report : benchmark::ConsoleReporter {
    double service_us = 0, openssl_us = 0, key_us = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const auto& r : runs) {
        double us = r.GetAdjustedRealTime();
        const std::string name = r.benchmark_name();
        if (name.find("Service") != std::string::npos) service_us = us;
        else if (name.find("OpenSSL") != std::string::npos) openssl_us = us;
        else key_us = us;
      }
    }
  } report;
  benchmark::RunSpecifiedBenchmarks(&report);
  if (report.service_us > 0 && report.openssl_us > 0 && report.key_us > 0) {
    double overhead = report.service_us - report.key_us;
    std::printf("SignData: %.0f us per request; OpenSSL alone %.0f us (ratio %.3f); the key's own work %.0f us\n",
                report.service_us, report.openssl_us, report.openssl_us / report.service_us, report.key_us);
    std::printf("service overhead beyond the key's work: %.0f us (target < 1000 us): %s\n", overhead,
                overhead < 1000 ? "met" : "NOT met");
  }
  return 0;
}
