// Cryptui.dll's certificate viewer on certificates made with the openssl
// command: found by name as programs find it, modal to its owner, its three
// pages read through the automation as a person reads them, the chain's
// state from the stores, and the dialog drawn off screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <string>
#include <thread>

#include "cryptuiapi.h"
#include "host/dialog_view.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"

namespace {

using kova_test::openssl;

struct Made {
  std::string root_pem, leaf_pem;
};

// A root authority and a certificate it issued, made by the openssl command.
Made make_chain(const std::string& cn) {
  const std::string dir = kova_test::root();
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/root.key", "-out", dir + "/root.pem",
           "-subj", "/C=CN/O=Kova/CN=KOVA_CA Test Root", "-days", "3650"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/leaf.key", "-out", dir + "/leaf.csr", "-utf8",
           "-subj", "/C=CN/O=Org/CN=" + cn});
  kova_test::write_file(dir + "/ext.cnf",
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=clientAuth,emailProtection\n"
                        "subjectAltName=email:zs@example.invalid\n"
                        "authorityKeyIdentifier=keyid\n");
  openssl({"x509", "-req", "-in", dir + "/leaf.csr", "-CA", dir + "/root.pem", "-CAkey", dir + "/root.key",
           "-set_serial", "0x1A2B3C4D5E", "-days", "365", "-extfile", dir + "/ext.cnf", "-out", dir + "/leaf.pem"});
  return {kova_test::read_file(dir + "/root.pem"), kova_test::read_file(dir + "/leaf.pem")};
}

// What `openssl x509 -noout <option>` prints after its "=".
std::string field(const std::string& pem_path, const std::vector<std::string>& options) {
  std::vector<std::string> args{"x509", "-in", pem_path, "-noout"};
  args.insert(args.end(), options.begin(), options.end());
  std::string out = openssl(args);
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string lower_hex(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "2026-12-16 05:29:57Z" as the viewer's local date "2026/12/16".
std::string local_date(const std::string& iso) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(std::stoi(iso.substr(0, 4)));
  st.wMonth = static_cast<WORD>(std::stoi(iso.substr(5, 2)));
  st.wDay = static_cast<WORD>(std::stoi(iso.substr(8, 2)));
  st.wHour = static_cast<WORD>(std::stoi(iso.substr(11, 2)));
  st.wMinute = static_cast<WORD>(std::stoi(iso.substr(14, 2)));
  FILETIME utc{}, local{};
  SystemTimeToFileTime(&st, &utc);
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &st);
  return std::to_string(st.wYear) + "/" + std::to_string(st.wMonth) + "/" + std::to_string(st.wDay);
}

PCCERT_CONTEXT from_pem(const std::string& pem) {
  const std::string out = kova_test::root() + "/c.der";
  openssl({"x509", "-in", kova_test::root_file("c.pem", pem), "-outform", "DER", "-out", out});
  const std::string der = kova_test::read_file(out);
  return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                      static_cast<DWORD>(der.size()));
}

using ViewFn = BOOL (*)(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW, BOOL*);

// The viewer running on a thread of its own with a window of that thread as
// owner, as a program's dialog calls it.
class Viewer {
 public:
  explicit Viewer(PCCERT_CONTEXT cert) {
    std::promise<HWND> owner;
    thread_ = std::thread([this, cert, &owner] {
      HMODULE lib = LoadLibraryW(L"Cryptui.dll");
      auto fn =
          lib ? reinterpret_cast<ViewFn>(reinterpret_cast<void*>(GetProcAddress(lib, "CryptUIDlgViewCertificateW")))
              : nullptr;
      HWND h = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      owner.set_value(h);
      if (!fn) return;
      CRYPTUI_VIEWCERTIFICATE_STRUCTW v{};
      v.dwSize = sizeof v;
      v.hwndParent = h;
      v.dwFlags = CRYPTUI_DISABLE_ADDTOSTORE;
      v.pCertContext = cert;
      BOOL changed = TRUE;
      result_ = fn(&v, &changed);
      changed_ = changed;
      DestroyWindow(h);
      FreeLibrary(lib);
    });
    owner_ = owner.get_future().get();
  }
  ~Viewer() {
    for (auto& s : host::ui::open_surfaces())
      if (s->title() == L"证书") s->close();
    join();
  }
  HWND owner() const { return owner_; }
  host::ui::SurfacePtr surface() { return host::ui::wait_for(host::ui::Kind::Dialog, L"证书"); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  BOOL result_ = FALSE, changed_ = TRUE;

 private:
  std::thread thread_;
  HWND owner_ = nullptr;
};

bool has(const std::wstring& screen, const std::wstring& part) { return screen.find(part) != std::wstring::npos; }

// Clicks and waits until the dialog's thread has handled it.
void click(host::ui::Surface& s, const std::wstring& target) {
  ASSERT_TRUE(s.click(target)) << host::utf8(target) << "\n" << host::utf8(s.dump());
  host::ui::settle(s);
}

class CertViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
  }
};

TEST_F(CertViewer, ShowsTheGeneralDetailsAndPathPagesOfTheCertificateModalToItsOwner) {
  Made m = make_chain("Zhang San");
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, m.root_pem));
  const std::string leaf_path = kova_test::root_file("leaf-copy.pem", m.leaf_pem);
  PCCERT_CONTEXT cert = from_pem(m.leaf_pem);
  ASSERT_TRUE(cert);
  {
    Viewer viewer(cert);
    auto s = viewer.surface();
    ASSERT_TRUE(s) << "no viewer";
    EXPECT_FALSE(IsWindowEnabled(viewer.owner()));
    EXPECT_EQ(GetParent(s->hwnd()), viewer.owner());  // a pop-up's parent is its owner

    // General: what it is for, to whom and by whom, and when.
    const std::wstring general = s->screen();
    const std::wstring validity =
        L"有效期从 " + host::from_utf8(local_date(field(leaf_path, {"-startdate", "-dateopt", "iso_8601"}))) + L" 到 " +
        host::from_utf8(local_date(field(leaf_path, {"-enddate", "-dateopt", "iso_8601"})));
    for (const std::wstring& part :
         {std::wstring(L"这个证书的目的如下："), std::wstring(L"• 向远程计算机证明你的身份"),
          std::wstring(L"• 保护电子邮件消息"), std::wstring(L"\"颁发给：\""), std::wstring(L"\"Zhang San\""),
          std::wstring(L"\"颁发者：\""), std::wstring(L"\"KOVA_CA Test Root\""), validity})
      EXPECT_TRUE(has(general, part)) << host::utf8(part) << "\n" << host::utf8(general);
    EXPECT_FALSE(has(general, L"序列号"));

    // Details: every field, with what the openssl command reads from the same file.
    click(*s, L"1002");
    const std::wstring details = s->screen();
    const std::wstring serial = host::from_utf8(lower_hex(field(leaf_path, {"-serial"})));
    const std::wstring thumb = host::from_utf8(lower_hex(field(leaf_path, {"-fingerprint", "-sha1"})));
    const std::vector<std::wstring> rows = {L"版本 | V3",
                                            L"序列号 | " + serial,
                                            L"签名算法 | sha256RSA",
                                            L"签名哈希算法 | sha256",
                                            L"颁发者 | KOVA_CA Test Root, Kova, CN",
                                            L"有效期从 | ",
                                            L"到 | ",
                                            L"使用者 | Zhang San, Org, CN",
                                            L"公钥 | RSA (2048 Bits)",
                                            L"公钥参数 | 05 00",
                                            L"密钥用法 | Digital Signature, Key Encipherment (a0)",
                                            L"增强型密钥用法 | TLS Web Client Authentication, E-mail Protection",
                                            L"使用者可选名称 | email:zs@example.invalid",
                                            L"授权密钥标识符 | ",
                                            L"指纹 | " + thumb};
    for (const std::wstring& row : rows)
      EXPECT_TRUE(has(details, row)) << host::utf8(row) << "\n" << host::utf8(details);
    EXPECT_FALSE(has(details, L"颁发给："));
    // A row chosen shows its whole value below the list.
    int subject_row = -1;
    {
      std::wstring d = s->screen();
      size_t at = d.find(L"使用者 | ");
      ASSERT_NE(at, std::wstring::npos);
      size_t colon = d.rfind(L"1201:", at);
      subject_row = std::stoi(d.substr(colon + 5));
    }
    click(*s, L"1201:" + std::to_wstring(subject_row));
    // The terminal shows a text of several lines under its first one.
    EXPECT_TRUE(has(s->screen(), L"1202 \"CN = Zhang San\n      O = Org\n      C = CN\"")) << host::utf8(s->screen());

    // Path: the root, the certificate below it, and its state.
    click(*s, L"1003");
    const std::wstring path = s->screen();
    EXPECT_TRUE(has(path, L"1302:0 \"KOVA_CA Test Root\"")) << host::utf8(path);
    EXPECT_TRUE(has(path, L"1302:1 \"  Zhang San\"")) << host::utf8(path);
    EXPECT_TRUE(has(path, L"该证书没有问题。")) << host::utf8(path);
    EXPECT_FALSE(has(path, L"序列号"));

    click(*s, L"1001");
    EXPECT_TRUE(has(s->screen(), L"\"颁发给：\""));
    EXPECT_TRUE(s->click(L"确定"));
    viewer.join();
    EXPECT_TRUE(viewer.result_);
    EXPECT_FALSE(viewer.changed_);
    EXPECT_TRUE(IsWindowEnabled(viewer.owner()) || !IsWindow(viewer.owner()));
    auto hist = host::ui::history();
    ASSERT_FALSE(hist.empty());
    EXPECT_EQ(hist.back().result, IDOK);
  }
  CertFreeCertificateContext(cert);
}

// Keys and signatures by the names a viewer gives them, whatever the key's
// kind: an SM2 key is named SM2, not by its curve's general kind.
TEST_F(CertViewer, NamesTheKeyAndTheSignatureAlgorithmOfEachKind) {
  struct Case {
    std::vector<std::string> key;  // openssl genpkey's arguments
    const char* digest;
    const wchar_t* public_key;
    const wchar_t* signature;
    const wchar_t* hash;
  } cases[] = {
      {{"-algorithm", "SM2"}, "-sm3", L"公钥 | SM2 (256 Bits)", L"签名算法 | SM3withSM2", L"签名哈希算法 | sm3"},
      {{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
       "-sha256",
       L"公钥 | ECC (256 Bits)",
       L"签名算法 | sha256ECDSA",
       L"签名哈希算法 | sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::utf8(c.public_key));
    const std::string dir = kova_test::root();
    std::vector<std::string> gen{"genpkey"};
    gen.insert(gen.end(), c.key.begin(), c.key.end());
    gen.insert(gen.end(), {"-out", dir + "/k.pem"});
    openssl(gen);
    openssl({"req", "-x509", "-key", dir + "/k.pem", c.digest, "-subj", "/C=CN/O=Org/CN=Key Holder", "-days", "30",
             "-out", dir + "/k-cert.pem"});
    PCCERT_CONTEXT cert = from_pem(kova_test::read_file(dir + "/k-cert.pem"));
    ASSERT_TRUE(cert);
    {
      Viewer viewer(cert);
      auto s = viewer.surface();
      ASSERT_TRUE(s);
      click(*s, L"1002");
      const std::wstring details = s->screen();
      for (const wchar_t* row : {c.public_key, c.signature, c.hash})
        EXPECT_TRUE(has(details, row)) << host::utf8(row) << "\n" << host::utf8(details);
      EXPECT_FALSE(has(details, L"UNDEF")) << host::utf8(details);
      EXPECT_TRUE(s->close());
      viewer.join();
    }
    CertFreeCertificateContext(cert);
  }
}

// The state the path page and the general page give, from where the root is.
TEST_F(CertViewer, TheChainsStateComesFromTheStores) {
  struct Case {
    const wchar_t* root_store;  // null: the root is nowhere
    const wchar_t* state;
    size_t rows;
  } cases[] = {
      {L"ROOT", L"该证书没有问题。", 2},
      {L"CA", L"由于 CA 根证书不在“受信任的根证书颁发机构”存储中，所以它不受信任。", 2},
      {nullptr, L"Windows 没有足够信息，不能验证该证书。", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::utf8(c.state));
    kova_test::init_machine();
    Made m = make_chain("Li Si");
    if (c.root_store) {
      ASSERT_TRUE(host::put_cert_in_store(c.root_store, false, m.root_pem));
    }
    PCCERT_CONTEXT cert = from_pem(m.leaf_pem);
    ASSERT_TRUE(cert);
    {
      Viewer viewer(cert);
      auto s = viewer.surface();
      ASSERT_TRUE(s);
      const bool good = std::wstring(c.state) == L"该证书没有问题。";
      // The general page names the problem in place of the purposes.
      EXPECT_EQ(has(s->screen(), L"这个证书的目的如下："), good) << host::utf8(s->screen());
      if (!good) {
        EXPECT_TRUE(has(s->screen(), c.state)) << host::utf8(s->screen());
      }
      click(*s, L"1003");
      const std::wstring path = s->screen();
      EXPECT_TRUE(has(path, c.state)) << host::utf8(path);
      EXPECT_EQ(has(path, L"1302:1 "), c.rows == 2) << host::utf8(path);
      EXPECT_TRUE(has(path, c.rows == 2 ? L"\"  Li Si\"" : L"1302:0 \"Li Si\"")) << host::utf8(path);
      EXPECT_TRUE(s->close());  // the close box
      viewer.join();
      EXPECT_TRUE(viewer.result_);
    }
    CertFreeCertificateContext(cert);
  }
}

TEST_F(CertViewer, RefusesWhatIsNoCertificateAndIsDrawnTidily) {
  CRYPTUI_VIEWCERTIFICATE_STRUCTW v{};
  v.dwSize = sizeof v;
  BOOL changed = TRUE;
  EXPECT_FALSE(CryptUIDlgViewCertificateW(&v, &changed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(CryptUIDlgViewCertificateW(nullptr, nullptr));
  EXPECT_FALSE(CryptUIDlgViewContext(CERT_STORE_CRL_CONTEXT, &v, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HMODULE lib = LoadLibraryW(L"cryptui");
  ASSERT_TRUE(lib);
  EXPECT_TRUE(GetProcAddress(lib, "CryptUIDlgViewContext"));
  EXPECT_FALSE(GetProcAddress(lib, "CryptUIDlgSelectCertificateW"));
  FreeLibrary(lib);

  // Drawn off screen: the page buttons, the texts inside the dialog, nothing cut off.
  Made m = make_chain("王五");
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, m.root_pem));
  PCCERT_CONTEXT cert = from_pem(m.leaf_pem);
  ASSERT_TRUE(cert);
  {
    Viewer viewer(cert);
    auto s = viewer.surface();
    ASSERT_TRUE(s);
    EXPECT_TRUE(has(s->screen(), L"\"王五\"")) << host::utf8(s->screen());
    for (const wchar_t* page : {L"1001", L"1002", L"1003"}) {
      click(*s, page);
      auto shot = host::ui::snapshot(s->hwnd());
      ASSERT_TRUE(shot);
      const std::string png = kova_test::root() + "/viewer-" + host::utf8(page) + ".png";
      EXPECT_TRUE(shot->save_png(png));
      RECT client{};
      GetClientRect(s->hwnd(), &client);
      EXPECT_GT(client.right, 300);
      EXPECT_GT(client.bottom, 300);
      // Every shown control lies inside the dialog.
      for (HWND c = FindWindowExW(s->hwnd(), nullptr, nullptr, nullptr); c;
           c = FindWindowExW(s->hwnd(), c, nullptr, nullptr)) {
        if (!IsWindowVisible(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        RECT top{};
        GetWindowRect(s->hwnd(), &top);
        EXPECT_LE(r.right, top.left + client.right) << GetDlgCtrlID(c);
        EXPECT_LE(r.bottom, top.top + client.bottom) << GetDlgCtrlID(c);
      }
    }
    EXPECT_TRUE(s->click(L"1"));
    viewer.join();
  }
  CertFreeCertificateContext(cert);
}

}  // namespace
