// The authority's https page in Chromium as a person runs it: served over
// TLS on 127.0.0.1 (openssl s_server) under the authority's host name, with a
// certificate the browser is told to trust by its key, the page's address
// treated as the public internet's, and web security left on. The browser
// lets a public page reach the service on the loopback address only once the
// person allowed it at the browser's prompt; then the page lists the key's
// certificates and signs.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Base64.h"
#include "browser.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/child.h"
#include "kova_test/openssl.h"
#include "loopback.h"

namespace {

// The authority's site, the origin the main program's service list gives the
// service by default.
const char kHost[] = "www.kova-ca.cn";

// base64(SHA-256(SubjectPublicKeyInfo)) of a PEM certificate, as
// --ignore-certificate-errors-spki-list takes it.
std::string SpkiHash(const std::string& pem_path) {
  std::string out;
  FILE* f = std::fopen(pem_path.c_str(), "r");
  if (!f) return out;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return out;
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (len > 0) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(len), digest);
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, digest, sizeof digest);
    out.assign(reinterpret_cast<char*>(text), static_cast<size_t>(n));
  }
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// Whether the page's server answers yet (curl, not trusting its certificate).
bool Serves(u_short port) {
  std::string out;
  return kova_test::run(
             {"/usr/bin/curl", "-sk", "--max-time", "5", "https://127.0.0.1:" + std::to_string(port) + "/index.html"},
             &out) == 0 &&
         out.find("kovaResult") != std::string::npos;
}

const char kPage[] = R"JS(<!doctype html><meta charset="utf-8"><script>
async function post(request) {
  const r = await fetch("http://127.0.0.1:@PORT@/caclient", {method: "POST", body: JSON.stringify(request)});
  return r.json();
}
window.kovaResult = (async () => {
  let list;
  try {
    list = await post({url: "SOF_GetUserList"});
  } catch (e) {
    return JSON.stringify({refused: e.name});
  }
  const id = list.UserList.split("&&&")[0].split("||")[1];
  const signed = await post({url: "SOF_SignData", CertID: id, InData: "https 页面签名"});
  return JSON.stringify({list: list.UserList, signed: signed});
})();
</script>)JS";

class HttpsPage : public KeyOperations {
 protected:
  void SetUp() override {
    std::string why;
    if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
    KeyOperations::SetUp();
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    ASSERT_TRUE(user->add_rule(L"always dialog PIN码 => type 1007 111111; click 1"));
    host::ui::set_responder(user);
    settings_.allowed_origins = {std::string("https://") + kHost};
    StartService();

    // The page's server, with a certificate for the authority's name.
    site_ = kova_test::root() + "/site";
    std::filesystem::create_directories(site_);
    int rc = 0;
    const std::string out = kova_test::openssl(
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", site_ + "/key.pem", "-out", site_ + "/cert.pem",
         "-days", "2", "-subj", std::string("/CN=") + kHost, "-addext", std::string("subjectAltName=DNS:") + kHost},
        &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string page = kPage;
    page.replace(page.find("@PORT@"), 6, std::to_string(port()));
    kova_test::write_file(site_ + "/index.html", page);
    page_port_ = FreeLoopbackPort();
    tls_ = std::make_unique<kova_test::Child>(std::vector<std::string>{
        "/usr/bin/env", "-C", site_, "/usr/bin/openssl", "s_server", "-quiet", "-WWW", "-accept",
        "127.0.0.1:" + std::to_string(page_port_), "-cert", site_ + "/cert.pem", "-key", site_ + "/key.pem"});
    ASSERT_TRUE(tls_->started());
    ASSERT_TRUE(kova_test::wait_until([&] { return Serves(page_port_); }));
  }
  void TearDown() override {
    tls_.reset();
    host::ui::set_responder(nullptr);
  }
  // The browser as the person's: it trusts the site's certificate, finds the
  // authority's host on the page's server and counts that address as public.
  kova_test::BrowserOptions Browser(bool allowed) const {
    kova_test::BrowserOptions o;
    o.url = std::string("https://") + kHost + "/index.html";
    const std::string at = "127.0.0.1:" + std::to_string(page_port_);
    o.extra_args = {"--ignore-certificate-errors-spki-list=" + SpkiHash(site_ + "/cert.pem"),
                    std::string("--host-resolver-rules=MAP ") + kHost + " " + at,
                    "--ip-address-space-overrides=" + at + "=public"};
    if (allowed) o.granted = {"loopbackNetwork"};
    return o;
  }
  std::string site_;
  u_short page_port_ = 0;
  std::unique_ptr<kova_test::Child> tls_;
};

Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &v, nullptr);
  return v;
}

}  // namespace

TEST_F(HttpsPage, ThePublicPageReachesTheServiceOnlyOnceThePersonAllowedItAndThenSigns) {
  host::ui::clear_history();
  // Not yet allowed: the browser keeps the page from the loopback address.
  kova_test::PageResult r = kova_test::run_page("", Browser(false));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Parse(r.value)["refused"].asString(), "TypeError") << r.value;
  EXPECT_TRUE(host::ui::history().empty());

  r = kova_test::run_page("", Browser(true));
  ASSERT_TRUE(r.ok) << r.error;
  const Json::Value got = Parse(r.value);
  EXPECT_NE(got["list"].asString().find("||"), std::string::npos) << r.value;
  const Json::Value& signed_ = got["signed"];
  ASSERT_EQ(signed_["resultCode"].asString(), "0") << r.value;
  const std::string data = "https 页面签名";
  EXPECT_EQ(Base64Decode(signed_["Text"].asString()), data);
  std::string out;
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(signed_["Cert"].asString()), data,
                                                Base64Decode(signed_["SignData"].asString()), &out))
      << out;
}
