// A machine with the key control registered, software keys whose
// certificates the fake authority issued (also in the user's "MY" store), the
// fake registration and tax services as processes of their own, RenewAgent.dll
// loaded from the stage, and a window of the host window layer that records
// what the module posts.
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "IRenewAgent.h"
#include "authority.h"
#include "host/com.h"
#include "host/crypt.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "softtoken/token.h"

extern char** environ;

namespace renew_test {

// A fake service: its program started with a port file, stopped at the end.
class Peer {
 public:
  explicit Peer(const std::string& name) {
    const std::string program = kova_test::tools_dir() + "/" + name;
    const std::string port_file = kova_test::root() + "/" + name + ".port";
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(port_file.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; i < 1000 && pid_ && port_ <= 0; ++i) {
      std::ifstream f(port_file);
      if (!(f >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Answers for the next requests, one a line.
  void replies(const std::string& lines) const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post("/_control/replies", lines, "text/plain");
    EXPECT_TRUE(r && r->status == 200);
  }
  void post(const std::string& path, const std::string& body) const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post(path, body, "application/json");
    EXPECT_TRUE(r && r->status == 200);
  }
  Json::Value received() const {
    httplib::Client c("127.0.0.1", port_);
    Json::Value v;
    auto r = c.Get("/_control/received");
    if (!r) return v;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(r->body.data(), r->body.data() + r->body.size(), &v, nullptr);
    return v;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

struct Key {
  std::string serial;
  bool sm2 = false;
  std::string cn;
  std::string sign_der, enc_der;  // the certificates it holds now
  std::string old_serial;         // of the old signing certificate
};

inline void softtoken_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kova_test::tools_dir() + "/softtoken"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  ASSERT_EQ(kova_test::run(argv, &out), 0) << out;
}

// The container's record as the key holds it.
inline softtoken::Container container_of(const std::string& serial) {
  softtoken::Token t;
  EXPECT_TRUE(softtoken::load(serial, &t));
  for (auto& a : t.apps)
    for (auto& c : a.containers)
      if (c.name == "C1") return c;
  return {};
}

inline std::vector<std::string> container_names(const std::string& serial) {
  softtoken::Token t;
  std::vector<std::string> out;
  if (!softtoken::load(serial, &t)) return out;
  for (auto& a : t.apps)
    for (auto& c : a.containers) out.push_back(c.name);
  return out;
}

// A plugged key with one container "C1" whose certificates the authority
// issued for `subject`; both are in the user's "MY" store and in the archive.
inline Key make_key(const std::string& serial, bool sm2, const peers::ra::Name& subject,
                    const std::string& pin = "907182", int retries = 6) {
  Key k;
  k.serial = serial;
  k.sm2 = sm2;
  for (const auto& [f, v] : subject)
    if (f == "CN") k.cn = v;
  softtoken_tool({"create", serial, "--user-pin", pin, "--retries", std::to_string(retries)});
  softtoken_tool({"container", serial, "C1", "--type", sm2 ? "sm2" : "rsa"});
  softtoken::Container c = container_of(serial);
  softtoken::Pkey sign = softtoken::key_from_pem(c.sign_key), enc = softtoken::key_from_pem(c.enc_key);
  const std::time_t now = std::time(nullptr);
  k.sign_der = peers::ra::issue(sign.get(), subject, true, now - 300L * 86400, now + 40L * 86400);
  k.enc_der = peers::ra::issue(enc.get(), subject, false, now - 300L * 86400, now + 40L * 86400);
  EXPECT_FALSE(k.sign_der.empty());
  EXPECT_TRUE(softtoken::update(serial, [&](softtoken::Token& t) {
    for (auto& a : t.apps)
      for (auto& cc : a.containers)
        if (cc.name == "C1") {
          cc.sign_cert = k.sign_der;
          cc.enc_cert = k.enc_der;
        }
    return true;
  }));
  softtoken::Cert x = peers::ra::cert_from_der(k.sign_der);
  k.old_serial = peers::ra::serial_hex(x.get());
  const std::string archive = peers::ra::dir() + "/archive/" + k.old_serial;
  kova_test::write_file(archive + ".sign.der", k.sign_der);
  kova_test::write_file(archive + ".enc.der", k.enc_der);
  EXPECT_TRUE(host::put_cert_in_store(L"MY", false, k.sign_der));
  EXPECT_TRUE(host::put_cert_in_store(L"MY", false, k.enc_der));
  softtoken_tool({"plug", serial});
  return k;
}

// The main program's record of the key's signing certificate.
inline tagCertInfo cert_info(const Key& k) {
  tagCertInfo info;
  softtoken::Cert x = peers::ra::cert_from_der(k.sign_der);
  wchar_t cn[256] = {};
  MultiByteToWideChar(CP_UTF8, 0, k.cn.c_str(), -1, cn, 256);
  info.strCN = cn;
  std::tm t{};
  ASN1_TIME_to_tm(X509_get0_notBefore(x.get()), &t);
  info.tmNotBefore = ATL::CTime(static_cast<LONGLONG>(timegm(&t)));
  ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &t);
  info.tmNotAfter = ATL::CTime(static_cast<LONGLONG>(timegm(&t)));
  return info;
}

struct Posted {
  UINT msg;
  WPARAM w;
  LPARAM l;
  std::wstring serial;  // of a notice that carried one
  bool operator==(const Posted& o) const { return msg == o.msg && w == o.w && l == o.l; }
};
inline std::vector<Posted>& posted() {
  static std::vector<Posted> p;
  return p;
}

inline LRESULT CALLBACK record_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_AUTODELAY_STEP || msg == WM_AUTODELAY_RESULT) {
    posted().push_back({msg, w, l, L""});
    return 0;
  }
  if (msg == WM_AUTODELAY_NOTICE) {
    Posted p{msg, w, 0, L""};
    if (auto* s = reinterpret_cast<CString*>(l)) {
      p.serial = std::wstring(*s);
      delete s;
    }
    posted().push_back(p);
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

inline Posted step(int code, int type = 0) { return {WM_AUTODELAY_STEP, static_cast<WPARAM>(type), code, L""}; }
inline Posted result(int code, int type = 0) { return {WM_AUTODELAY_RESULT, static_cast<WPARAM>(type), code, L""}; }
inline Posted notice(int code) { return {WM_AUTODELAY_NOTICE, static_cast<WPARAM>(code), 0, L""}; }

inline std::string describe(const std::vector<Posted>& v) {
  std::string s;
  for (const auto& p : v) {
    s += p.msg == WM_AUTODELAY_STEP ? "step " : p.msg == WM_AUTODELAY_RESULT ? "result " : "notice ";
    s += std::to_string(p.msg == WM_AUTODELAY_NOTICE ? static_cast<long>(p.w) : static_cast<long>(p.l)) + "; ";
  }
  return s;
}

class RenewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVA_TIME_SCALE", "1000", 1);
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", kova_test::tools_dir() + "/PkiAtv.dll"},
                             &out),
              0)
        << out;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    module_ = LoadLibraryW(CString((kova_test::stage_dir() + "/RenewAgent.dll").c_str()));
    ASSERT_NE(module_, nullptr);
    auto factory = reinterpret_cast<ManagerAutoDelayFn>(GetProcAddress(module_, "ManagerAutoDelay"));
    ASSERT_NE(factory, nullptr);
    agent_ = factory();
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(control_.CreateDispatch(L"PkiAtv.pkiAtvNew"));
    ASSERT_EQ(agent_->SetKeyControl(&control_), 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = record_proc;
    wc.lpszClassName = L"RenewTestWindow";
    RegisterClassW(&wc);
    wnd_ = CreateWindowExW(0, L"RenewTestWindow", L"renew test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(wnd_, nullptr);
    posted().clear();
    user_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::clear_history();
    host::ui::set_responder(user_);
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    delete agent_;
    control_.ReleaseDispatch();
    if (wnd_) DestroyWindow(wnd_);
    if (module_) FreeLibrary(module_);
    CoUninitialize();
    unsetenv("KOVA_TIME_SCALE");
  }

  // Runs `fn` on a worker thread while this thread takes the window's
  // messages, as the main program does; then the messages still queued.
  template <class Fn>
  int run(Fn fn) {
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      rc = fn();
      done = true;
    });
    MSG m;
    while (!done) {
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      Sleep(1);
    }
    worker.join();
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    return rc;
  }

  int renew(const Key& k, const std::string& ra_url, AutoDelayOprType type, const std::string& tax_url = "",
            const std::string& member = "", const std::string& text = "") {
    tagCertInfo info = cert_info(k);
    return run([&] {
      return agent_->AutoDelay(info, ra_url, tax_url, member, &wnd_, type, ATL::CTime(std::time(nullptr)), text);
    });
  }

  void rule(const std::wstring& line) { ASSERT_TRUE(user_->add_rule(line)); }

  HMODULE module_ = nullptr;
  IRenewAgent* agent_ = nullptr;
  COleDispatchDriver control_;
  HWND wnd_ = nullptr;
  std::shared_ptr<host::ui::ScriptedResponder> user_;
};

}  // namespace renew_test
