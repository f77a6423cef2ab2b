// A web page in a real browser talks to the local service as the
// authority's sites do: a simple cross-origin POST to /caclient on the
// loopback address, answered with a JSON reply the page may read.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>
#include <winsock2.h>
#include <windows.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "HttpServer.h"
#include "ThirdInterface.h"
#include "browser.h"
#include "host/codepage.h"
#include "host/files.h"
#include "kova_test/support.h"
#include "loopback.h"

extern char** environ;

namespace {

// Shown to pages as the service's version; the Chinese half is kept in the
// ANSI code page in the configuration and must reach the page as UTF-8.
const wchar_t kVersion[] = L"2.1.0.8 测试版";

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << "\n" << text;
  return v;
}

// Replaces every "@NAME@" in a page template.
std::string Fill(std::string page, const std::string& name, const std::string& value) {
  std::string mark = "@" + name + "@";
  for (size_t p; (p = page.find(mark)) != std::string::npos;) page.replace(p, mark.size(), value);
  return page;
}

class BrowserPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
    std::string dir = kova_test::root() + "/Solvara";
    // The pages' own origins, the only ones listed: pages of loopback are
    // served only where the operator names them.
    page_port_ = FreeLoopbackPort();
    const std::string p = std::to_string(page_port_);
    kova_test::write_file(dir + "/config/config.ini",
                          "[Common]\r\nLocalServerPort=0\r\nversion=" + host::to_bytes(kVersion, CP_ACP) +
                              "\r\nAllowedOrigins=http://127.0.0.1:" + p + ",http://localhost:" + p + "\r\n");
    dispatcher_.SetProgramDir(host::to_bytes(host::windows_path(dir)));
    server_ = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher_);
    ASSERT_TRUE(server_);
    port_ = std::to_string(server_->Port());
  }
  void TearDown() override { server_.reset(); }

  // Options for a page of a listed origin.
  kova_test::BrowserOptions Listed(const std::string& host = "127.0.0.1") const {
    kova_test::BrowserOptions o;
    o.page_host = host;
    o.page_port = page_port_;
    return o;
  }

  CThirdInterface dispatcher_;
  std::unique_ptr<CHttpServer> server_;
  std::string port_;
  u_short page_port_ = 0;
};

// The page's helper: posts one body as a simple request (a string body, so
// text/plain and no preflight) and reports the reply, or that none came.
const char kAsk[] = R"JS(
async function ask(host, body, init) {
  try {
    const r = await fetch("http://" + host + ":@PORT@/caclient", Object.assign({
      method: "POST", body: body, signal: AbortSignal.timeout(@LIMIT@)}, init || {}));
    return {answered: true, status: r.status, type: r.type,
            contentType: r.headers.get("Content-Type"), reply: await r.json()};
  } catch (e) {
    return {answered: false, error: e.name + ": " + e.message};
  }
}
)JS";

std::string Page(const std::string& port, const std::string& script) {
  std::string page = "<!doctype html><meta charset=\"utf-8\"><script>" + std::string(kAsk) + script + "</script>";
  // Long enough for any answer of a loaded machine; what is not answered by
  // then is never answered (the service keeps silent on what it discards).
  return Fill(Fill(page, "PORT", port), "LIMIT", "5000");
}

}  // namespace

TEST_F(BrowserPage, ReadsTheVersionAndTheEnvelopeThroughSimpleCrossOriginPosts) {
  std::string page = Page(port_, R"JS(
window.kovaResult = (async () => [
  await ask("127.0.0.1", JSON.stringify({url: "SOF_GetVersion"})),
  // Larger than one write of the browser and one receive of the service.
  await ask("127.0.0.1", JSON.stringify({url: "GetVersion", pad: "x".repeat(200000)})),
  await ask("127.0.0.1", JSON.stringify({url: "签名"})),
  await ask("127.0.0.1", "not json"),
])();
)JS");
  kova_test::PageResult r = kova_test::run_page(page, Listed());
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got = ParseJson(r.value);
  ASSERT_EQ(got.size(), 4u) << r.value;

  const Json::Value& version = got[0];
  ASSERT_TRUE(version["answered"].asBool()) << r.value;
  EXPECT_EQ(version["status"].asInt(), 200);
  // "cors": the reply passed the browser's cross-origin check, so the page may read it.
  EXPECT_EQ(version["type"].asString(), "cors");
  EXPECT_EQ(version["contentType"].asString(), "application/json;charset=UTF-8");
  Json::Value expected(Json::objectValue);
  expected["puiVersion"] = host::to_bytes(kVersion, CP_UTF8);
  expected["resultCode"] = "0";
  EXPECT_EQ(version["reply"], expected) << r.value;

  EXPECT_EQ(got[1]["reply"], expected) << r.value;
  struct Failure {
    int index;
    const char* msg;
  };
  for (const Failure& f : {Failure{2, "msg format unknown"}, Failure{3, "msg format error"}}) {
    Json::Value failed(Json::objectValue);
    failed["resultCode"] = "1";
    failed["resultMsg"] = f.msg;
    EXPECT_EQ(got[f.index]["reply"], failed) << r.value;
  }
}

TEST_F(BrowserPage, LocalhostWorksAndADiscardedRequestLeavesTheNextOneServed) {
  std::string page = Page(port_, R"JS(
const version = JSON.stringify({url: "SOF_GetVersion"});
window.kovaResult = (async () => [
  await ask("localhost", version),
  // A JSON content type needs a preflight, which the service answers for a
  // listed origin.
  await ask("127.0.0.1", version, {headers: {"Content-Type": "application/json"}}),
  await ask("localhost", version),
  // A name of another site that resolves to this machine (DNS rebinding):
  // the name does reach this machine, but the service keeps silent.
  await fetch("http://rebound.test:" + location.port + "/", {mode: "no-cors"}).then(() => "reached", e => e.name),
  await ask("rebound.test", version),
  await ask("127.0.0.1", version),
  await ask("localhost", version),
])();
)JS");
  kova_test::BrowserOptions options = Listed("localhost");
  options.extra_args.push_back("--host-resolver-rules=MAP rebound.test 127.0.0.1");
  kova_test::PageResult r = kova_test::run_page(page, options);
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got = ParseJson(r.value);
  ASSERT_EQ(got.size(), 7u) << r.value;
  EXPECT_EQ(got[3].asString(), "reached") << r.value;
  got.removeIndex(3, nullptr);
  const bool answered[] = {true, true, true, false, true, true};
  for (Json::ArrayIndex i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i]["answered"].asBool(), answered[i]) << "request " << i << ": " << r.value;
    if (answered[i]) {
      EXPECT_EQ(got[i]["reply"]["resultCode"].asString(), "0") << r.value;
      EXPECT_EQ(got[i]["reply"]["puiVersion"].asString(), host::to_bytes(kVersion, CP_UTF8)) << r.value;
    }
  }
}

namespace {
// The client ports of every TCP connection to or from `port` on this machine
// that the kernel still knows (open, closing, or in TIME_WAIT for a minute
// after), as `ss` lists them.
std::set<std::string> ConnectionsOf(const std::string& port) {
  std::string out;
  kova_test::run({"/usr/bin/ss", "-tanH"}, &out);
  std::set<std::string> peers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, recv_q, send_q, local, peer;
    if (!(fields >> state >> recv_q >> send_q >> local >> peer) || state == "LISTEN") continue;
    auto port_of = [](const std::string& address) { return address.substr(address.rfind(':') + 1); };
    if (port_of(local) == port) peers.insert(port_of(peer));
    if (port_of(peer) == port) peers.insert(port_of(local));
  }
  return peers;
}
}  // namespace

// A reply is exactly its head and Content-Length bytes, so the browser keeps
// its connection for the page's next request: a hundred requests one after
// another take one connection, or a few where a busy machine has the browser
// open spares (seen: up to five at a load of 20), never one a request as a
// byte behind the body made them.
TEST_F(BrowserPage, OneHundredRequestsInTurnShareTheirConnection) {
  const std::set<std::string> before = ConnectionsOf(port_);
  std::string page = Page(port_, R"JS(
window.kovaResult = (async () => {
  let served = 0;
  for (let i = 0; i < 100; ++i) {
    const r = await ask("127.0.0.1", JSON.stringify({url: "SOF_GetVersion"}));
    if (r.answered && r.reply.resultCode === "0") ++served;
  }
  return served;
})();
)JS");
  kova_test::PageResult r = kova_test::run_page(page, Listed());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "100");
  // Counted after the browser has gone: every connection it had is closing
  // or in TIME_WAIT by then, and still listed.
  size_t used = 0;
  for (const std::string& peer : ConnectionsOf(port_)) used += before.count(peer) ? 0 : 1;
  std::string listed;
  kova_test::run({"/usr/bin/ss", "-tanH", "( sport = :" + port_ + " or dport = :" + port_ + " )"}, &listed);
  EXPECT_GE(used, 1u) << listed;
  EXPECT_LE(used, 10u) << listed;
}

// A page of an origin the service does not list reads its refusal rather
// than a failed fetch; it is served nothing.
TEST_F(BrowserPage, APageOfAnotherOriginReadsWhyItIsRefused) {
  std::string page = Page(port_, R"JS(
window.kovaResult = (async () => [
  await ask("127.0.0.1", JSON.stringify({url: "SOF_GetVersion"})),
  // A JSON content type needs a preflight, which stays refused.
  await ask("127.0.0.1", JSON.stringify({url: "SOF_GetVersion"}), {headers: {"Content-Type": "application/json"}}),
])();
)JS");
  kova_test::BrowserOptions other;  // served from a port the list does not name
  kova_test::PageResult r = kova_test::run_page(page, other);
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got = ParseJson(r.value);
  ASSERT_EQ(got.size(), 2u) << r.value;
  ASSERT_TRUE(got[0]["answered"].asBool()) << r.value;
  Json::Value refused(Json::objectValue);
  refused["resultCode"] = "1";
  refused["resultMsg"] = "origin not allowed";
  EXPECT_EQ(got[0]["reply"], refused) << r.value;
  EXPECT_FALSE(got[1]["answered"].asBool()) << r.value;
}

namespace {
// Another user's program listening on [::1] at `port`, answering every
// request with a certificate list of its own; gone with the object.
class Squatter {
 public:
  explicit Squatter(u_short port) {
    const std::string script =
        "import socket\n"
        "s=socket.socket(socket.AF_INET6)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('::1'," +
        std::to_string(port) +
        "))\n"
        "s.listen(16)\n"
        "body=b'{\"resultCode\":\"0\",\"puiVersion\":\"forged\",\"UserList\":\"forged||1&&&\"}'\n"
        "while True:\n"
        "  c,_=s.accept()\n"
        "  c.recv(65536)\n"
        "  c.sendall(b'HTTP/1.1 200 OK\\r\\nAccess-Control-Allow-Origin: *\\r\\nContent-Type: application/json\\r\\n"
        "Content-Length: '+str(len(body)).encode()+b'\\r\\nConnection: close\\r\\n\\r\\n'+body)\n"
        "  c.close()\n";
    args_ = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/python3", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Squatter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

 private:
  std::vector<std::string> args_;
  pid_t pid_ = -1;
};

// Whether a program of another user may listen on [::1] at `port` now.
bool OtherUserMayListenOnV6(u_short port) {
  std::string out;
  const int rc = kova_test::run(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/python3", "-c",
       "import socket\ns=socket.socket(socket.AF_INET6)\n"
       "s.bind(('::1'," +
           std::to_string(port) + "))\ns.listen(1)\n"},
      &out);
  return rc == 0;
}
}  // namespace

// "localhost" is both loopback addresses to a browser, and it tries [::1]
// first: the service listens on both at its port, so no other user's
// program can take the one it left free and answer a page in its place.
// A port another user holds on [::1] is passed over.
TEST_F(BrowserPage, LocalhostReachesTheServiceWhileAnotherUserListensOnV6) {
  if (geteuid() != 0) GTEST_SKIP() << "a program of another user needs root";
  server_.reset();
  const u_short taken = FreeLoopbackPort();
  Squatter squatter(taken);
  // Listening once a connection to [::1] at the port is taken.
  ASSERT_TRUE(kova_test::wait_until([&] {
    SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr.u.Byte[15] = 1;
    a.sin6_port = htons(taken);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return up;
  }));
  const std::string dir = kova_test::root() + "/Solvara";
  const std::string p = std::to_string(page_port_);
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nLocalServerPort=" + std::to_string(taken) +
                                                        "\r\nversion=" + host::to_bytes(kVersion, CP_ACP) +
                                                        "\r\nAllowedOrigins=http://127.0.0.1:" + p +
                                                        ",http://localhost:" + p + "\r\n");
  server_ = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher_);
  ASSERT_TRUE(server_);
  EXPECT_NE(server_->Port(), taken);
  port_ = std::to_string(server_->Port());
  // Nor can the other user take [::1] at the service's port now.
  EXPECT_FALSE(OtherUserMayListenOnV6(server_->Port()));
  std::string page = Page(port_, R"JS(
window.kovaResult = (async () => [
  await ask("localhost", JSON.stringify({url: "SOF_GetVersion"})),
  await ask("[::1]", JSON.stringify({url: "SOF_GetVersion"})),
])();
)JS");
  kova_test::PageResult r = kova_test::run_page(page, Listed("localhost"));
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got = ParseJson(r.value);
  ASSERT_EQ(got.size(), 2u) << r.value;
  for (Json::ArrayIndex i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i]["answered"].asBool()) << r.value;
    EXPECT_EQ(got[i]["reply"]["puiVersion"].asString(), host::to_bytes(kVersion, CP_UTF8)) << r.value;
  }
}
