// How the module drives the key control, against a scripted control that
// records its calls: retries and pauses, what counts as success, the PINs it
// passes, and releasing the control from another thread during a run.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "fixture.h"

namespace {
using namespace renew_test;

const peers::ra::Name kSubject = {{"C", "CN"}, {"O", "Org"}, {"CN", "Scripted"}, {"2.5.4.42", "1100"}};

struct Call {
  DISPID id;
  std::vector<std::wstring> args;
};

class ScriptedControl : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    Call c{id, {}};
    for (UINT i = p ? p->cArgs : 0; i-- > 0;) {
      VARIANT v;
      VariantInit(&v);
      VariantChangeType(&v, &p->rgvarg[i], 0, VT_BSTR);
      c.args.push_back(v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"");
      VariantClear(&v);
    }
    {
      std::lock_guard<std::mutex> l(mu);
      calls.push_back(c);
    }
    if (before) before(id);
    if (fail_ids.count(id)) return DISP_E_EXCEPTION;
    VariantInit(result);
    auto take = [](std::deque<LONG>& q, LONG otherwise) {
      if (q.empty()) return otherwise;
      LONG v = q.front();
      q.pop_front();
      return v;
    };
    switch (id) {
      case 41: result->vt = VT_I4; result->lVal = take(atv_init, 0); break;
      case 33: result->vt = VT_I4; result->lVal = take(login, 1); break;
      case 20: result->vt = VT_I4; result->lVal = 0x0A000024; break;
      case 68: result->vt = VT_I4; result->lVal = take(import, 0); break;
      case 67: result->vt = VT_I4; result->lVal = take(write, 1); break;
      case 10: result->vt = VT_BSTR; result->bstrVal = SysAllocString(signature.c_str()); break;
      case 65: result->vt = VT_BSTR; result->bstrVal = SysAllocString(p10.c_str()); break;
      default: result->vt = VT_I4; result->lVal = 0; break;
    }
    if (after) after(id);
    return S_OK;
  }

  std::vector<DISPID> ids() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<DISPID> out;
    for (auto& c : calls) out.push_back(c.id);
    return out;
  }
  std::vector<Call> of(DISPID id) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.id == id) out.push_back(c);
    return out;
  }

  std::mutex mu;
  std::vector<Call> calls;
  std::deque<LONG> atv_init, login, import, write;
  std::wstring signature = L"c2lnbmF0dXJl", p10 = L"cDEw";
  std::function<void(DISPID)> before, after;
  std::set<DISPID> fail_ids;  // calls that raise a dispatch exception
};

// A registration server that answers every request with these certificates.
class CannedRa {
 public:
  explicit CannedRa(const Key& k) {
    const std::string xml = "<response><content><transactionID>7</transactionID><signCert>" +
                            peers::ra::base64(k.sign_der) + "</signCert><encCert>" + peers::ra::base64(k.enc_der) +
                            "</encCert><encCertPrivKey>S0VZ</encCertPrivKey></content></response>";
    server_.Post(".*", [xml](const httplib::Request&, httplib::Response& res) {
      res.set_content(peers::ra::base64(xml), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CannedRa() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ra"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class RenewControlTest : public RenewTest {
 protected:
  void SetUp() override {
    RenewTest::SetUp();
    scripted_.AttachDispatch(&control_impl_, FALSE);
    ASSERT_EQ(agent_->SetKeyControl(&scripted_), 1);
    key_ = make_key("SCRIPTED", true, kSubject);
  }
  void TearDown() override {
    scripted_.DetachDispatch();
    RenewTest::TearDown();
  }
  int count(DISPID id) { return static_cast<int>(control_impl_.of(id).size()); }

  ScriptedControl control_impl_;
  COleDispatchDriver scripted_;
  Key key_;
};

TEST_F(RenewControlTest, InitialisationFailingTwiceStillLogsIn) {
  control_impl_.atv_init = {5, 5, 0};
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_EXTEND), 1) << describe(posted());
  EXPECT_EQ(count(41), 3);
  // Each failed initialisation is followed by a read of the control's error.
  const std::vector<DISPID> ids = control_impl_.ids();
  EXPECT_EQ(std::vector<DISPID>(ids.begin(), ids.begin() + 6), (std::vector<DISPID>{41, 20, 41, 20, 41, 33}));
  // The default PIN went to the login and, since it opened the key, to the request.
  EXPECT_EQ(control_impl_.of(33)[0].args, (std::vector<std::wstring>{L"1", L"907182"}));
  EXPECT_EQ(control_impl_.of(65)[0].args[2], L"907182");
  EXPECT_EQ(control_impl_.of(65)[0].args[3], L"65536");
  EXPECT_EQ(control_impl_.of(65)[0].args[5], L"LAB_USERCERT");
  EXPECT_EQ(control_impl_.of(10)[0].args[1], L"32772");
}

TEST_F(RenewControlTest, InitialisationFailingThreeTimesPostsTwoLoginResults) {
  control_impl_.atv_init = {5, 5, 5};
  EXPECT_EQ(renew(key_, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), step(1), result(13), result(13)})) << describe(posted());
  EXPECT_EQ(count(33), 0);
  // Released with each result: never logged in, so closed only.
  EXPECT_EQ(count(35), 0);
  EXPECT_EQ(count(42), 2);
}

TEST_F(RenewControlTest, AfterATypedPinTheRequestAndTheImportUseItsSession) {
  control_impl_.login = {0, 1};
  rule(L"always box 证书登录失败 => click 1");
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_UPDATE_MEMBER, "", "9111"), 1) << describe(posted());
  EXPECT_EQ(control_impl_.of(33)[1].args, (std::vector<std::wstring>{L"1", L""}));
  EXPECT_EQ(control_impl_.of(65)[0].args[2], L"");
  EXPECT_EQ(control_impl_.of(68)[0].args, (std::vector<std::wstring>{L"LAB_USERCERT_ENC", L"", L"35096", L"S0VZ"}));
}

TEST_F(RenewControlTest, ImportFailingTwiceGoesOnWithTheCertificates) {
  control_impl_.import = {1, 1, 0};
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_UPDATE_MEMBER, "", "9111"), 1) << describe(posted());
  EXPECT_EQ(count(68), 3);
  const std::vector<DISPID> ids = control_impl_.ids();
  auto first = std::find(ids.begin(), ids.end(), 68);
  EXPECT_EQ(std::vector<DISPID>(first, first + 7), (std::vector<DISPID>{68, 20, 68, 20, 68, 67, 67}));
  EXPECT_EQ(control_impl_.of(67)[0].args, (std::vector<std::wstring>{L"LAB_USERCERT_SIG", L"1", L"2",
                                                                     std::wstring(CString(peers::ra::base64(key_.sign_der).c_str()))}));
}

struct WriteCase {
  const char* name;
  AutoDelayOprType type;
  std::deque<LONG> import, write;
  int result, notice;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public RenewControlTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFailure, PostsItsResultThenItsNotice) {
  const WriteCase c = GetParam();
  control_impl_.import = c.import;
  control_impl_.write = c.write;
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), c.type, "", "9111"), 0);
  ASSERT_GE(posted().size(), 2u);
  const std::vector<Posted> tail(posted().end() - 2, posted().end());
  EXPECT_EQ(tail, (std::vector<Posted>{result(c.result, c.type), notice(c.notice)})) << describe(posted());
}

INSTANTIATE_TEST_SUITE_P(
    RenewWrite, WriteFailure,
    ::testing::Values(WriteCase{"SignWrittenAsZero", AUTODELAY_EXTEND, {}, {0, 0, 0}, 28, 7},
                      WriteCase{"SignWrittenAsTwo", AUTODELAY_EXTEND, {}, {2, 2, 2}, 28, 7},
                      WriteCase{"EncNotWritten", AUTODELAY_EXTEND, {}, {1, 0, 0, 0}, 29, 9},
                      WriteCase{"ImportFailedMember", AUTODELAY_UPDATE_MEMBER, {1, 1, 1}, {}, 30, 24},
                      WriteCase{"SignFailedMember", AUTODELAY_UPDATE_MEMBER, {}, {0, 0, 0}, 28, 25},
                      WriteCase{"EncFailedMember", AUTODELAY_UPDATE_MEMBER, {}, {1, 2, 2, 2}, 29, 26}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenewControlTest, RejectedSignatureEndsWithItsNotice) {
  control_impl_.signature = L"MEUCIQAAAAAAAAAAAAAAA=xyz";
  EXPECT_EQ(renew(key_, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), step(1), step(2), result(15), notice(13)})) << describe(posted());
}

TEST_F(RenewControlTest, NoRequestFromTheKeyAfterThreeTries) {
  control_impl_.p10 = L"";
  EXPECT_EQ(renew(key_, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(count(65), 3);
  EXPECT_EQ(posted().back(), result(16)) << describe(posted());
}

TEST_F(RenewControlTest, ExceptionWhileWritingEndsWithItsNoticeAndResultNine) {
  control_impl_.fail_ids = {67};
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_EXTEND), 0);
  const std::vector<Posted> tail(posted().end() - 2, posted().end());
  EXPECT_EQ(tail, (std::vector<Posted>{notice(11), result(9)})) << describe(posted());
}

TEST_F(RenewControlTest, ExceptionDuringTheLoginEndsWithOneLoginResult) {
  control_impl_.fail_ids = {41};
  EXPECT_EQ(renew(key_, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), step(1), result(13)})) << describe(posted());
}

TEST_F(RenewControlTest, DefaultPinComesFromItsSetting) {
  auto set_pin = [](const wchar_t* pin) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\RenewAgent", 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"DefaultUserPin", 0, REG_SZ, reinterpret_cast<const BYTE*>(pin),
                   static_cast<DWORD>((wcslen(pin) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  };
  CannedRa ra(key_);
  set_pin(L"135790");
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_EXTEND), 1);
  EXPECT_EQ(control_impl_.of(33).back().args[1], L"135790");
  // Not six digits: the built-in default.
  set_pin(L"12ab56");
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_EXTEND), 1);
  EXPECT_EQ(control_impl_.of(33).back().args[1], L"907182");
}

void __stdcall never_called(int, LPARAM, void* context) { *static_cast<bool*>(context) = true; }

TEST_F(RenewControlTest, ProgressCallbackIsKeptButNeverCalled) {
  bool called = false;
  agent_->SetProgressCallback(never_called, &called);
  CannedRa ra(key_);
  EXPECT_EQ(renew(key_, ra.url(), AUTODELAY_EXTEND), 1);
  EXPECT_FALSE(called);
  EXPECT_FALSE(posted().empty());
}

TEST_F(RenewControlTest, ReleaseWithoutLoginOnlyCloses) {
  agent_->ReleaseControl();
  EXPECT_EQ(control_impl_.ids(), std::vector<DISPID>{42});
}

// The main program's window thread releases the control while the run signs:
// the release waits for that call, no two calls meet in the control, and the
// run makes no key call after the release but the one its result brings.
TEST_F(RenewControlTest, ReleaseDuringARunWaitsForTheCallAndStopsTheRun) {
  std::mutex m;
  std::condition_variable cv;
  bool signing = false;
  std::atomic<int> in_flight{0};
  std::atomic<bool> overlap{false};
  control_impl_.before = [&](DISPID id) {
    if (in_flight++ > 0) overlap = true;
    if (id != 10) return;
    {
      std::lock_guard<std::mutex> l(m);
      signing = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  control_impl_.after = [&](DISPID) { --in_flight; };
  std::thread releaser([&] {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return signing; });
    l.unlock();
    agent_->ReleaseControl();
  });
  EXPECT_EQ(renew(key_, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  releaser.join();
  EXPECT_FALSE(overlap);
  const std::vector<DISPID> ids = control_impl_.ids();
  auto logout = std::find(ids.begin(), ids.end(), 35);
  ASSERT_NE(logout, ids.end());
  EXPECT_EQ(std::vector<DISPID>(logout, ids.end()), (std::vector<DISPID>{35, 42, 35, 42}));
  EXPECT_EQ(posted().back().msg, static_cast<UINT>(WM_AUTODELAY_RESULT)) << describe(posted());
  EXPECT_EQ(count(67), 0);
}

}  // namespace
