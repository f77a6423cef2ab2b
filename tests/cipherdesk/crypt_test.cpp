// Encryption and decryption of envelope files with the software keys: RSA
// through the store's provider link, SM2 through the NetONEX controls; the
// envelope checked with the openssl command; hostile envelopes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Cert.h"
#include "CipherDesk.h"
#include "CryptFile.h"
#include "FileHead.h"
#include "MainCryptWin.h"
#include "ResultCodes.h"
#include "fixture.h"
#include "host/extras.h"
#include "softtoken/token.h"

namespace {

using namespace cipherdesk_test;
using cipherdesk::ReadLE32;

// The parts of an envelope file.
struct Parts {
  std::string magic, head, block, cipher;
  bool ok = false;
};

Parts split(const std::string& env) {
  Parts p;
  if (env.size() < 12) return p;
  p.magic = env.substr(0, 4);
  uint32_t n = ReadLE32(reinterpret_cast<const unsigned char*>(env.data() + 4));
  if (env.size() < 12 + static_cast<size_t>(n)) return p;
  p.head = env.substr(8, n);
  uint32_t k = ReadLE32(reinterpret_cast<const unsigned char*>(env.data() + 8 + n));
  if (env.size() < 12 + static_cast<size_t>(n) + k) return p;
  p.block = env.substr(12 + n, k);
  p.cipher = env.substr(12 + n + k);
  p.ok = true;
  return p;
}

std::string join(const Parts& p) {
  std::string out = p.magic;
  cipherdesk::PutLE32(&out, static_cast<uint32_t>(p.head.size()));
  out += p.head;
  cipherdesk::PutLE32(&out, static_cast<uint32_t>(p.block.size()));
  return out + p.block + p.cipher;
}

std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

class CipherDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_machine();
    host::set_program_path(kova_test::stage_dir() + "/CipherDesk.exe");
    RegisterCipherDeskResources();
  }

  // Encrypts `path` to the certificate in row `row`; the result code.
  int encrypt(const std::string& path, int row = 0) {
    User user;
    user.choose(row);
    CEncryptor enc;
    int rc = enc.Enccrypt(host::from_utf8(path));
    dest_ = host::utf8(enc.DestPath());
    return rc;
  }
  // Decrypts into `out` through the save dialog.
  int decrypt(const std::string& envelope, const std::string& out, const std::wstring& pin = L"111111", int row = 0) {
    User user;
    user.save_as(out);
    user.choose(row);
    user.pin(pin);
    CDecryptor dec;
    return dec.Decrypt(host::from_utf8(envelope), false);
  }
  // The dialog row of the certificate issued to `name` (rows follow the store's order).
  static int row_of(const std::wstring& name) {
    CCert cert;
    CCertSelDlg dlg;
    if (cert.FillCertList(dlg, 0, 1, 1) != 0) return -1;
    for (size_t i = 0; i < dlg.Rows().size(); ++i)
      if (dlg.Rows()[i].issuedTo == name) return static_cast<int>(i);
    return -1;
  }
  std::string dest_;
};

TEST_F(CipherDesk, RsaRoundTripKeepsTheBytesAndTheFormat) {
  make_key("R1", "rsa", "Zhang San");
  // Sizes around the piece and block boundaries of the stream.
  for (size_t size : {0u, 7u, 8u, 999u, 1000u, 1001u, 2000u, 5003u}) {
    SCOPED_TRACE(size);
    const std::string plain = bytes_of(size);
    const std::string src = file("report.final.docx", plain);
    ASSERT_EQ(encrypt(src), 0);
    EXPECT_EQ(dest_, kova_test::root() + "/report.final_enc.kova");
    Parts p = split(kova_test::read_file(dest_));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.magic, "1GT1");
    EXPECT_EQ(p.cipher.size(), (size / 8 + 1) * 8);
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "KOVA"), "KOVA");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "CertCn"), "ZHANG SAN");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "CertAlg"), "RSA");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "CertKeyId"), "");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "OldFileName"), "report.final");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "OldFileType"), "docx");
    EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "EncryptTime").size(), 19u);
    EXPECT_EQ(p.head.find("\"KOVA\":\"KOVA\",\"CertCn\":\"ZHANG SAN\",\"CertAlg\":\"RSA\",\"SerialNum\":\""), 0u);
    const std::string out = kova_test::root() + "/out.docx";
    fs::remove(out);
    ASSERT_EQ(decrypt(dest_, out), 0);
    EXPECT_EQ(kova_test::read_file(out), plain);
    EXPECT_TRUE(fs::exists(src));
  }
}

TEST_F(CipherDesk, TheRsaKeyBlockIsStandardCmsThatOpensslOpens) {
  make_key("R1", "rsa", "Zhang San");
  const std::string plain = "勿外传 — the quarterly figures\n" + bytes_of(3000);
  ASSERT_EQ(encrypt(file("figures.xlsx", plain)), 0);
  Parts p = split(kova_test::read_file(dest_));
  ASSERT_TRUE(p.ok);
  // The key's own private key, out of the software key's store.
  softtoken::Token token;
  ASSERT_TRUE(softtoken::load("R1", &token));
  ASSERT_FALSE(token.apps.empty());
  softtoken::Container* c = token.apps[0].container("C_rsa");
  ASSERT_NE(c, nullptr);
  file("enc.pem", c->enc_key);
  const std::string block = file("block.der", p.block);
  int rc = 0;
  std::string text = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", block}, &rc);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("rc4"), std::string::npos) << text;
  EXPECT_NE(text.find("subjectKeyIdentifier"), std::string::npos) << text;
  const std::string blob_path = kova_test::root() + "/blob.bin";
  std::string err = openssl({"cms", "-decrypt", "-provider", "legacy", "-provider", "default", "-binary", "-inform",
                             "DER", "-in", block, "-inkey", kova_test::root() + "/enc.pem", "-out", blob_path},
                            &rc);
  ASSERT_EQ(rc, 0) << err;
  const std::string blob = kova_test::read_file(blob_path);
  ASSERT_EQ(blob.size(), 36u);
  EXPECT_EQ(blob.substr(0, 12), std::string("\x08\x02\x00\x00\x03\x66\x00\x00\x18\x00\x00\x00", 12));
  // With that key the cipher text is plain Triple DES, CBC, zero IV, PKCS #5.
  std::string hex;
  for (unsigned char c : blob.substr(12)) {
    static const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  const std::string out = kova_test::root() + "/openssl.out";
  err = openssl({"enc", "-d", "-des-ede3-cbc", "-K", hex, "-iv", "0000000000000000", "-in", file("c.bin", p.cipher),
                 "-out", out},
                &rc);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_EQ(kova_test::read_file(out), plain);
}

TEST_F(CipherDesk, Sm2RoundTripThroughTheNetonexControls) {
  make_key("S1", "sm2", "Li Si", "222222");
  const std::string plain = bytes_of(4321);
  ASSERT_EQ(encrypt(file("plan.txt", plain)), 0);
  Parts p = split(kova_test::read_file(dest_));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "CertAlg"), "SM2");
  EXPECT_EQ(cipherdesk::GetHeadValue(p.head, "CertCn"), "LI SI");
  // The control's text: ANSI Base64, no terminator.
  EXPECT_EQ(p.block.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  const std::string out = kova_test::root() + "/plan.out";
  ASSERT_EQ(decrypt(dest_, out, L"222222"), 0);
  EXPECT_EQ(kova_test::read_file(out), plain);
  EXPECT_TRUE(User::shown(L"请输入用户PIN码"));
}

TEST_F(CipherDesk, Sm2WithoutTheControlsFailsAndLeavesNoEnvelope) {
  make_key("S1", "sm2", "Li Si", "222222");
  std::string out;
  ASSERT_EQ(kova_test::run({tool("regsvr32.exe"), "/s", "/u", tool("NetONEX.dll")}, &out), 0) << out;
  const std::string src = file("plan.txt", "x");
  EXPECT_EQ(encrypt(src), cipherdesk::kErrEnvelopeKey);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/plan_enc.kova"));
  EXPECT_TRUE(fs::exists(src));
}

TEST_F(CipherDesk, CancellingOrChoosingNothingLeavesNoEnvelope) {
  make_key("R1", "rsa", "Zhang San");
  const std::string src = file("a.txt", "abc");
  {
    User user;
    user.rule(L"dialog 选择证书 => click 2");
    CEncryptor enc;
    EXPECT_EQ(enc.Enccrypt(host::from_utf8(src)), cipherdesk::kErrCancelled);
  }
  EXPECT_FALSE(fs::exists(kova_test::root() + "/a_enc.kova"));
  {
    // OK without a row keeps the dialog open with its notice; the user then cancels.
    host::ui::set_responder(nullptr);
    int rc = 0;
    std::thread worker([&] {
      CEncryptor enc;
      rc = enc.Enccrypt(host::from_utf8(src));
    });
    [&] {
      auto dlg = host::ui::wait_for(host::ui::Kind::Dialog, L"选择证书");
      ASSERT_TRUE(dlg);
      EXPECT_NE(dlg->dump().find(L"204 \"查看证书\" [disabled]"), std::wstring::npos) << dlg->dump();
      EXPECT_TRUE(dlg->click(L"1"));
      auto box = host::ui::wait_for(host::ui::Kind::Box, L"请先选择一个证书！");
      if (box) {
        EXPECT_EQ(box->title(), L"提示");
        EXPECT_TRUE(box->click(L"1"));
      } else {
        ADD_FAILURE() << "no notice";
      }
      // Still open; a row chosen enables the viewer button, which shows the system viewer over the dialog.
      EXPECT_TRUE(host::ui::wait_for([&](host::ui::Surface& s) { return s.hwnd() == dlg->hwnd() && s.is_open(); }));
      EXPECT_TRUE(dlg->click(L"203:0"));
      EXPECT_TRUE(host::ui::wait_for([&](host::ui::Surface& s) {
        return s.hwnd() == dlg->hwnd() && s.dump().find(L"204 \"查看证书\" [disabled]") == std::wstring::npos;
      })) << dlg->dump();
      EXPECT_TRUE(dlg->click(L"204"));
      auto viewer = host::ui::wait_for(
          [&](host::ui::Surface& s) { return s.hwnd() != dlg->hwnd() && s.title() == L"证书" && s.is_open(); });
      if (viewer) {
        const std::wstring shown = viewer->screen();
        EXPECT_NE(shown.find(L"\"颁发给：\""), std::wstring::npos) << host::utf8(shown);
        EXPECT_NE(shown.find(L"\"Zhang San\""), std::wstring::npos) << host::utf8(shown);
        EXPECT_EQ(GetParent(viewer->hwnd()), dlg->hwnd());
        EXPECT_FALSE(IsWindowEnabled(dlg->hwnd()));
        EXPECT_TRUE(viewer->click(L"确定"));
      } else {
        ADD_FAILURE() << "no certificate viewer";
      }
      // Back in the choice, which takes input again.
      EXPECT_TRUE(kova_test::wait_until([&] { return IsWindowEnabled(dlg->hwnd()) != FALSE; }));
      EXPECT_TRUE(dlg->click(L"2"));
    }();
    for (auto& s : host::ui::open_surfaces()) s->close();
    worker.join();
    EXPECT_EQ(rc, cipherdesk::kErrCancelled);
  }
  EXPECT_FALSE(fs::exists(kova_test::root() + "/a_enc.kova"));
  EXPECT_EQ(cipherdesk::kErrSourceMissing, [&] {
    CEncryptor enc;
    return enc.Enccrypt(host::from_utf8(kova_test::root() + "/none.txt"));
  }());
}

TEST_F(CipherDesk, FilesThatCannotBeReadOrWritten) {
  make_key("R1", "rsa", "Zhang San");
  // A folder in place of the source, or of the envelope to write.
  fs::create_directories(kova_test::root() + "/folder.txt");
  EXPECT_EQ(encrypt(kova_test::root() + "/folder.txt"), cipherdesk::kErrOpenSource);
  const std::string src = file("x.txt", "abc");
  fs::create_directories(kova_test::root() + "/x_enc.kova");
  EXPECT_EQ(encrypt(src), cipherdesk::kErrCreateDest);
  fs::remove(kova_test::root() + "/x_enc.kova");
  ASSERT_EQ(encrypt(src), 0);
  // Decryption: a folder as the envelope.
  CDecryptor dec;
  EXPECT_EQ(dec.Decrypt(host::from_utf8(kova_test::root() + "/folder.txt"), false), cipherdesk::kErrOpenSource);
  EXPECT_TRUE(fs::is_directory(kova_test::root() + "/folder.txt"));
}

TEST_F(CipherDesk, WithNoCertificateTheListIsEmptyAndOnlyCancelLeaves) {
  const std::string src = file("a.txt", "abc");
  User user;
  user.rule(L"dialog 选择证书 => click 203:0; click 2");
  CEncryptor enc;
  EXPECT_EQ(enc.Enccrypt(host::from_utf8(src)), cipherdesk::kErrCancelled);
  const auto shown = host::ui::history();
  ASSERT_FALSE(shown.empty());
  for (const auto& t : shown[0].texts) EXPECT_EQ(t.find(L" | "), std::wstring::npos) << host::utf8(t);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/a_enc.kova"));
}

TEST_F(CipherDesk, TheDialogListsEncryptionCertificatesOfTheAuthorityOnly) {
  make_key("R1", "rsa", "Zhang San");
  CCert cert;
  CCertSelDlg dlg;
  ASSERT_EQ(cert.FillCertList(dlg, 0, 1, 1), 0);
  ASSERT_EQ(dlg.Rows().size(), 1u);  // the signing certificate of the pair is not listed
  EXPECT_EQ(dlg.Rows()[0].issuedTo, L"Zhang San");
  EXPECT_NE(dlg.Rows()[0].issuer.find(L"KOVA_CA"), std::wstring::npos);
  EXPECT_EQ(dlg.RowImage(0), 1);
  CCertSelDlg sign;
  ASSERT_EQ(cert.FillCertList(sign, 1, 1, 1), 0);
  EXPECT_EQ(sign.Rows().size(), 1u);
}

// Each row shows whether its certificate is valid now by its icon: image 1
// (icon 130) valid, image 0 (icon 129) outside its validity, which can still
// be chosen; both pictures are beside the program.
TEST_F(CipherDesk, TheChoiceShowsEachCertificatesValidityByItsIcon) {
  make_key("R1", "rsa", "Zhang San");
  cipherdesk_test::softtoken({"create", "R2", "--user-pin", "222222"});
  cipherdesk_test::softtoken({"container", "R2", "C_rsa", "--type", "rsa"});
  cipherdesk_test::softtoken(
      {"issue", "R2", "C_rsa", "--subject", "CN=Li Si,O=Org,C=CN", "--not-before-days", "-40", "--days", "10"});
  cipherdesk_test::softtoken({"plug", "R2"});
  CCert cert;
  CCertSelDlg dlg;
  ASSERT_EQ(cert.FillCertList(dlg, 0, 1, 1), 0);
  ASSERT_EQ(dlg.Rows().size(), 2u);
  std::vector<int> wanted;
  for (const auto& r : dlg.Rows()) wanted.push_back(r.outsideValidity ? 0 : 1);
  ASSERT_NE(wanted[0], wanted[1]) << "one valid and one expired certificate";
  host::ui::set_responder(nullptr);
  std::thread run([&] { dlg.DoModal(); });
  auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"选择证书");
  ASSERT_TRUE(s);
  host::mfc::ListView view;
  ASSERT_TRUE(host::mfc::list_view_of(GetDlgItem(s->hwnd(), IDC_CERT_LIST), &view));
  EXPECT_EQ(view.images, wanted);
  for (const char* icon : {"129", "130"})
    EXPECT_TRUE(fs::exists(kova_test::stage_dir() + "/skin/CipherDesk/icons/" + icon + ".png")) << icon;
  EXPECT_TRUE(s->click(L"2"));
  run.join();
}

TEST_F(CipherDesk, TheCertificateOfAnotherNameIsRefused) {
  make_key("R1", "rsa", "Zhang San");
  make_key("R2", "rsa", "Wang Wu", "333333");
  const std::string src = file("a.txt", "abc");
  ASSERT_EQ(encrypt(src, row_of(L"Zhang San")), 0);
  const std::string out = kova_test::root() + "/a.out";
  EXPECT_EQ(decrypt(dest_, out, L"111111", row_of(L"Wang Wu")), cipherdesk::kErrWrongCert);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CipherDesk, OnlyTheChosenCertificatesKeyDecidesTheRefusal) {
  // A key of the refused kind plugged first, and an ordinary one.
  make_key("DM", "rsa", "Dm User", "111111", {"--vid", "8829", "--pid", "4001"});
  make_key("R1", "rsa", "Zhang San");
  CCert cert;
  CCertSelDlg dlg;
  ASSERT_EQ(cert.FillCertList(dlg, 0, 1, 1), 0);
  ASSERT_EQ(dlg.Rows().size(), 2u);
  int dm = dlg.Rows()[0].issuedTo == L"Dm User" ? 0 : 1;
  const std::string src = file("a.txt", "abc");
  EXPECT_EQ(encrypt(src, dm), cipherdesk::kErrRefusedKey);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/a_enc.kova"));
  EXPECT_EQ(encrypt(src, 1 - dm), 0);
}

TEST_F(CipherDesk, AnExecutableIsSavedNotOpened) {
  make_key("R1", "rsa", "Zhang San");
  ASSERT_EQ(encrypt(file("setup.exe", "MZ...")), 0);
  User user;
  const std::string out = kova_test::root() + "/setup.exe";
  fs::remove(out);
  user.save_as(out);
  user.choose(0);
  user.pin(L"111111");
  CDecryptor dec;
  ASSERT_EQ(dec.Decrypt(host::from_utf8(dest_), true), 0);
  EXPECT_FALSE(dec.OpenFlag());
  EXPECT_EQ(kova_test::read_file(out), "MZ...");
  EXPECT_FALSE(fs::exists(kova_test::root() + "/run/opened.log"));
}

TEST_F(CipherDesk, OpenDecryptsIntoANewTemporaryFileEachTimeAndOpensIt) {
  make_key("R1", "rsa", "Zhang San");
  ASSERT_EQ(encrypt(file("memo.txt", "memo")), 0);
  std::wstring first;
  for (int i = 0; i < 2; ++i) {
    User user;
    user.choose(0);
    user.pin(L"111111");
    CDecryptor dec;
    ASSERT_EQ(dec.Decrypt(host::from_utf8(dest_), true), 0);
    ASSERT_TRUE(dec.OpenFlag());
    const std::string temp = host::utf8(dec.DestPath());
    EXPECT_EQ(kova_test::read_file(host::unix_path(dec.DestPath())), "memo");
    EXPECT_EQ(temp.substr(temp.size() - 4), ".txt");
    EXPECT_NE(dec.DestPath(), first);
    first = dec.DestPath();
  }
  const std::string log = kova_test::read_file(kova_test::root() + "/run/opened.log");
  EXPECT_NE(log.find(host::utf8(first)), std::string::npos) << log;
}

TEST_F(CipherDesk, TheOpenedFileGoesAlsoWhenTheWindowIsClosedByTheSystem) {
  make_key("R1", "rsa", "Zhang San");
  ASSERT_EQ(encrypt(file("memo.txt", "memo")), 0);
  User user;
  user.choose(0);
  user.pin(L"111111");
  std::wstring temp;
  std::thread closer([&] {
    auto s = host::ui::wait_for([](host::ui::Surface& x) { return x.is_open() && x.matches(L"文件解密并打开成功"); });
    ASSERT_TRUE(s);
    // Still there while the window is up; then Alt+F4 rather than a button.
    const std::string log = kova_test::read_file(kova_test::root() + "/run/opened.log");
    const size_t a = log.find('\t') + 1;
    temp = host::from_utf8(log.substr(a, log.find('\t', a) - a));
    EXPECT_TRUE(fs::exists(host::unix_path(temp)));
    PostMessageW(s->hwnd(), WM_CLOSE, 0, 0);
  });
  std::wstring program = host::from_utf8(kova_test::stage_dir() + "/CipherDesk.exe"), verb = L"openDecFile",
               path = host::from_utf8(dest_);
  wchar_t* argv[] = {program.data(), verb.data(), path.data()};
  RunCommand(3, argv);
  closer.join();
  ASSERT_FALSE(temp.empty());
  EXPECT_FALSE(fs::exists(host::unix_path(temp)));
}

// Envelopes made from a good one, broken at every field.
TEST_F(CipherDesk, HostileEnvelopesGiveTheirCodeAndLeaveNoPlainText) {
  make_key("R1", "rsa", "Zhang San");
  make_key("R2", "rsa", "Wang Wu", "333333");
  ASSERT_EQ(encrypt(file("a.txt", bytes_of(2500)), row_of(L"Zhang San")), 0);
  const std::string good = kova_test::read_file(dest_);
  const Parts p = split(good);
  ASSERT_TRUE(p.ok);
  // A key block for the other key's certificate, with this file's header;
  // that key is then gone, and its certificates with it.
  ASSERT_EQ(encrypt(file("b.txt", "other"), row_of(L"Wang Wu")), 0);
  const Parts other = split(kova_test::read_file(dest_));
  cipherdesk_test::softtoken({"unplug", "R2"});
  {
    CCert cert;
    CCertSelDlg dlg;
    ASSERT_EQ(cert.FillCertList(dlg, 0, 1, 1), 0);
    ASSERT_EQ(dlg.Rows().size(), 1u);
    ASSERT_EQ(dlg.Rows()[0].issuedTo, L"Zhang San");
  }
  auto with = [&](auto change) {
    Parts q = p;
    change(q);
    return join(q);
  };
  auto lengths = [&](uint32_t n, const std::string& rest) {
    std::string s = "1GT1";
    cipherdesk::PutLE32(&s, n);
    return s + rest;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  };
  // A byte of the enveloped key changed: the key's RSA decryption refuses it.
  std::string flipped = p.block;
  const size_t key_at = flipped.find(std::string("\x04\x82\x01\x00", 4));
  ASSERT_NE(key_at, std::string::npos);
  flipped[key_at + 40] ^= 0x5A;
  const Case cases[] = {
      {"empty file", "", cipherdesk::kErrNotEnvelope},
      {"wrong magic", "1GT2" + good.substr(4), cipherdesk::kErrNotEnvelope},
      {"magic only", "1GT1", cipherdesk::kErrReadHead},
      {"cut in the header length", good.substr(0, 6), cipherdesk::kErrReadHead},
      {"huge header length", lengths(0xFFFFFFF0u, p.head), cipherdesk::kErrOpenKeyBlock},
      {"cut in the header", good.substr(0, 8 + p.head.size() / 2), cipherdesk::kErrOpenKeyBlock},
      {"cut before the key block", good.substr(0, 8 + p.head.size() + 2), cipherdesk::kErrOpenKeyBlock},
      {"cut in the key block", good.substr(0, 12 + p.head.size() + p.block.size() / 2), cipherdesk::kErrOpenKeyBlock},
      {"key block for another certificate", with([&](Parts& q) { q.block = other.block; }),
       cipherdesk::kErrOpenKeyBlock},
      {"key block that does not decrypt", with([&](Parts& q) { q.block = flipped; }), cipherdesk::kErrOpenKeyBlock},
      {"no cipher text", with([](Parts& q) { q.cipher.clear(); }), cipherdesk::kErrDecrypt},
      {"cipher text cut inside a block", with([](Parts& q) { q.cipher.resize(q.cipher.size() - 3); }),
       cipherdesk::kErrDecrypt},
      {"a path in the file type",
       with([](Parts& q) {
         size_t at = q.head.find("\"txt\"");
         q.head.replace(at, 5, "\"..\\..\\evil\"");
       }),
       cipherdesk::kErrReadHead},
      {"a long file type",
       with([](Parts& q) {
         size_t at = q.head.find("\"txt\"");
         q.head.replace(at, 5, "\"abcdefghijklmnopq\"");
       }),
       cipherdesk::kErrReadHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string env = file("hostile.kova", c.bytes);
    const std::string out = kova_test::root() + "/hostile.out";
    fs::remove(out);
    {
      User user;
      user.rule(L"always dialog 另存为 => type 1152 " + host::from_utf8(out) + L"; click 1");
      user.rule(L"always dialog 选择证书 => click 203:0; click 1");
      user.pin(L"111111");
      CDecryptor dec;
      EXPECT_EQ(dec.Decrypt(host::from_utf8(env), false), c.code);
    }
    EXPECT_FALSE(fs::exists(out));
  }
  // A key block length beyond the file: the rest of the file is taken as the
  // key block, which leaves no cipher text.
  {
    std::string bytes = good.substr(0, 8 + p.head.size());
    cipherdesk::PutLE32(&bytes, 0xFFFFFFF0u);
    bytes += p.block + p.cipher;
    const std::string env = file("hostile.kova", bytes);
    const std::string out = kova_test::root() + "/hostile.out";
    User user;
    user.save_as(out);
    user.choose(0);
    user.pin(L"111111");
    CDecryptor dec;
    EXPECT_EQ(dec.Decrypt(host::from_utf8(env), false), cipherdesk::kErrDecrypt);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CipherDesk, CancellingTheSaveDialogComesBeforeTheCertificateDialog) {
  make_key("R1", "rsa", "Zhang San");
  ASSERT_EQ(encrypt(file("a.txt", "abc")), 0);
  User user;
  user.rule(L"dialog 另存为 => click 2");
  CDecryptor dec;
  EXPECT_EQ(dec.Decrypt(host::from_utf8(dest_), false), cipherdesk::kErrCreateDest);
  EXPECT_FALSE(User::shown(L"请选择该证书进行解密"));
  EXPECT_FALSE(User::shown(L"颁发给"));
}

}  // namespace
