// A web page in a real browser talks to the local service as the
// authority's sites do: a simple cross-origin POST to /caclient on the
// loopback address, answered with a JSON reply the page may read.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "HttpServer.h"
#include "ThirdInterface.h"
#include "browser.h"
#include "host/codepage.h"
#include "host/files.h"
#include "kova_test/support.h"
#include "loopback.h"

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
