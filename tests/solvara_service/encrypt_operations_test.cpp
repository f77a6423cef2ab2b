// Encryption with the key through a real client: data and files under a
// 16-byte key against openssl's SM4, envelopes to a key's certificate that
// openssl and the key open again.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"
#include "CertUtil.h"

namespace {
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string json_text(const std::string& s) {
  Json::StreamWriterBuilder b;
  b["emitUTF8"] = true;
  return Json::writeString(b, Json::Value(s));
}

class EncryptOperations : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    sm2_id_ = users.substr(users.find("||") + 2);
    sm2_id_ = sm2_id_.substr(0, sm2_id_.find("&&&"));
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  Json::Value op(const std::string& url, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string body = "{\"url\":\"" + url + "\"";
    for (const auto& m : members) body += "," + json_text(m.first) + ":" + json_text(m.second);
    return call(port(), body + "}");
  }
  // The user types the PIN into the PIN dialog (or cancels it).
  struct PinAnswer : host::ui::Responder {
    explicit PinAnswer(const wchar_t* p) : pin(p ? p : L"") , cancel(!p) {}
    void on_open(host::ui::Surface& s) override {
      if (s.kind() != host::ui::Kind::Dialog) return;
      if (cancel) {
        s.click(L"2");
        return;
      }
      s.type(L"1007", pin);
      s.click(L"1");
    }
    std::wstring pin;
    bool cancel;
  };
  static void answer_pin(const wchar_t* pin) { host::ui::set_responder(std::make_shared<PinAnswer>(pin)); }
  std::string encryption_key_pem(const std::string& serial) {
    // The token file of the software key keeps its key pairs as PEM.
    const std::string text = kova_test::read_file(kova_test::root() + "/tokens/" + serial + ".json");
    Json::Value t;
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    r->parse(text.data(), text.data() + text.size(), &t, nullptr);
    for (const auto& a : t["apps"])
      for (const auto& c : a["containers"])
        if (!c["enc_key"].asString().empty()) return kova_test::root_file("enc.pem", c["enc_key"].asString());
    return {};
  }
  // The encryption certificate (Base64) among the listed certificates of `name`.
  std::string exchange_cert(const std::string& name) {
    std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString() + "&&&";
    for (size_t at = 0; (at = users.find(name + "||", at)) != std::string::npos; at += name.size()) {
      std::string id = users.substr(at + name.size() + 2);
      id = id.substr(0, id.find("&&&"));
      std::string c = call(port(), "{\"url\":\"ExportExChangeUserCert\",\"CertID\":\"" + id + "\"}")["UserCert"]
                          .asString();
      if (!c.empty()) return c;
    }
    ADD_FAILURE() << "no encryption certificate of " << name << " in " << users;
    return {};
  }
  std::string sm2_id_;
};

TEST_F(EncryptOperations, DataUnderASymmetricKeyMatchesOpensslSm4) {
  dispatcher_.SetEncryptMethod(0x401);  // SM4 in ECB mode
  const std::string key = "0123456789abcdef";
  for (const std::string& text : {std::string("hello"), std::string(16, 'a'), std::string(17, 'b'), std::string()}) {
    SCOPED_TRACE(text.size());
    Json::Value r = op("EncryptData", {{"SymmKey", key}, {"Indata", text}});
    ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
    const std::string cipher = Base64Decode(r["EncryptData"].asString());
    EXPECT_EQ(cipher.size(), (text.size() + 15) / 16 * 16);
    std::string padded = text;
    padded.resize(cipher.size(), '\0');
    std::string out;
    if (!padded.empty()) {
      ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "enc", "-sm4-ecb", "-nopad", "-K", hex(key), "-in",
                                kova_test::root_file("plain", padded), "-out", kova_test::root() + "/c.bin"}),
                0);
      EXPECT_EQ(kova_test::read_file(kova_test::root() + "/c.bin"), cipher);
    }
    // Line breaks in the Base64 text are skipped.
    std::string b64 = r["EncryptData"].asString();
    if (b64.size() > 4) b64.insert(4, "\r\n");
    Json::Value d = op("SOF_DecryptData", {{"SymmKey", key}, {"Indata", b64}});
    EXPECT_EQ(d["resultCode"].asString(), "0");
    EXPECT_EQ(d["DecryptData"].asString(), text);
  }
  // 8 Chinese characters are 16 bytes in the ANSI code page; 15 or 17 bytes are not a key.
  EXPECT_EQ(op("EncryptData", {{"SymmKey", "一二三四五六七八"}, {"Indata", "x"}})["resultCode"].asString(), "0");
  for (const std::string& k : {std::string(15, 'k'), std::string(17, 'k'), std::string("一二三四五六七八九十一二三四五六")}) {
    EXPECT_EQ(op("EncryptData", {{"SymmKey", k}, {"Indata", "x"}})["resultMsg"].asString(), "密钥长度必须是16位");
    EXPECT_EQ(op("DecryptData", {{"SymmKey", k}, {"Indata", "eA=="}})["resultMsg"].asString(), "密钥长度必须是16位");
  }
  // A method the key does not know.
  dispatcher_.SetEncryptMethod(0x7777);
  EXPECT_EQ(op("EncryptData", {{"SymmKey", key}, {"Indata", "x"}})["resultMsg"].asString(),
            "m_PSKF_SetSymmKey failed");
  EXPECT_EQ(op("DecryptData", {{"SymmKey", key}, {"Indata", "eA=="}})["resultMsg"].asString(),
            "SKF_SetSymmKey failed");
  // No key.
  softtoken({"unplug", "K1"});
  EXPECT_EQ(op("EncryptData", {{"SymmKey", key}, {"Indata", "x"}})["resultMsg"].asString(), "no find cert");
}

TEST_F(EncryptOperations, FilesRoundTripInTheirLayout) {
  dispatcher_.SetEncryptMethod(0x401);
  const std::string key = "0123456789abcdef";
  std::string content = "twenty bytes\0of data", w = host::to_bytes(host::windows_path(kova_test::root()));
  content.resize(20, 'z');
  content[12] = '\0';
  const std::string in = kova_test::root_file("plain.bin", content);
  Json::Value r = op("SOF_EncryptFile", {{"SymmKey", key}, {"InFile", w + "\\plain.bin"}, {"OutFile", w + "\\c.bin"}});
  ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
  const std::string enc = kova_test::read_file(kova_test::root() + "/c.bin");
  ASSERT_EQ(enc.size(), 36u);
  EXPECT_EQ(enc.substr(32), std::string("\x14\0\0\0", 4));
  std::string padded = content;
  padded.resize(32, '\0');
  kova_test::run({"/usr/bin/openssl", "enc", "-sm4-ecb", "-nopad", "-K", hex(key), "-in",
                  kova_test::root_file("p32", padded), "-out", kova_test::root() + "/o.bin"});
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/o.bin"), enc.substr(0, 32));
  r = op("DecryptFile", {{"SymmKey", key}, {"InFile", w + "\\c.bin"}, {"OutFile", w + "\\back.bin"}});
  ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/back.bin"), content);

  kova_test::root_file("empty.bin", "");
  kova_test::root_file("short.bin", "abc");
  std::string lying = enc;
  lying[32] = 100;  // more than was encrypted
  kova_test::root_file("lying.bin", lying);
  struct Case {
    const char* url;
    std::string in, out, message;
  } cases[] = {
      {"EncryptFile", w + "\\none.bin", w + "\\x", "file is not exist"},
      {"EncryptFile", w + "\\empty.bin", w + "\\x", "file is not exist"},
      {"EncryptFile", w, w + "\\x", "file is not exist"},  // a folder
      {"EncryptFile", w + "\\plain.bin", w + "\\no\\such\\x", "m_PSKF_Encrypt failed"},
      {"DecryptFile", w + "\\none.bin", w + "\\x", "file is not exist"},
      {"DecryptFile", w + "\\short.bin", w + "\\x", "file is not an encrypted file"},
      {"DecryptFile", w + "\\lying.bin", w + "\\x", "file is not an encrypted file"},
      {"DecryptFile", w + "\\c.bin", w + "\\no\\such\\x", "m_PSKF_Decrypt failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Json::Value f = op(c.url, {{"SymmKey", key}, {"InFile", c.in}, {"OutFile", c.out}});
    EXPECT_EQ(f["resultCode"].asString(), "1");
    EXPECT_EQ(f["resultMsg"].asString(), c.message);
  }
  (void)in;
}

TEST_F(EncryptOperations, Sm2EnvelopeOpensWithOpensslAndThePrivateKey) {
  std::string enc_cert = exchange_cert("Li");
  ASSERT_FALSE(enc_cert.empty());
  std::string enc_id = SerialOfBase64Cert(enc_cert);
  Json::Value r = op("SOF_PubKeyEncrypt", {{"Cert", enc_cert}, {"InData", "ten bytes!"}});
  ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
  const std::string blob = Base64Decode(r["EncryptData"].asString());
  ASSERT_EQ(blob.size(), 175u);
  // The blob as openssl's SM2 ciphertext: x, y, the hash and the cipher.
  auto der_len = [](size_t n) { return std::string(1, static_cast<char>(n)); };
  auto integer = [&](std::string v) {
    while (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) v.erase(0, 1);
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
    return "\x02" + der_len(v.size()) + v;
  };
  std::string body = integer(blob.substr(32, 32)) + integer(blob.substr(96, 32)) + "\x04" + der_len(32) +
                     blob.substr(128, 32) + "\x04" + der_len(10) + blob.substr(164, 10);
  std::string der = "\x30" + der_len(body.size()) + body;
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "pkeyutl", "-decrypt", "-inkey", encryption_key_pem("K1"), "-in",
                            kova_test::root_file("c.der", der), "-out", kova_test::root() + "/p.bin"},
                           &out),
            0)
      << out;
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/p.bin"), "ten bytes!");
  answer_pin(L"111111");
  Json::Value d = op("PriKeyDecrypt", {{"CertID", enc_id}, {"InData", r["EncryptData"].asString()}});
  EXPECT_EQ(d["resultCode"].asString(), "0") << d["resultMsg"];
  EXPECT_EQ(d["DecryptData"].asString(), "ten bytes!");
  // A blob whose cipher length runs past what was sent.
  std::string bad = blob;
  bad[160] = static_cast<char>(0xff);
  EXPECT_EQ(op("PriKeyDecrypt", {{"CertID", enc_id}, {"InData", Base64Encode(bad.data(), bad.size())}})["resultMsg"]
                .asString(),
            "PriKeyDecrypt data failed");
  answer_pin(nullptr);
  EXPECT_EQ(op("PriKeyDecrypt", {{"CertID", enc_id}, {"InData", "AA=="}})["resultMsg"].asString(), "user cancelled");
  EXPECT_EQ(op("PriKeyDecrypt", {{"CertID", "00"}, {"InData", "AA=="}})["resultMsg"].asString(), "no find cert");
  EXPECT_EQ(op("PubKeyEncrypt", {{"Cert", "not base64!"}, {"InData", "x"}})["resultMsg"].asString(), "no find cert");
  EXPECT_EQ(op("PubKeyEncrypt", {{"Cert", enc_cert}, {"InData", std::string(5000, 'x')}})["resultMsg"].asString(),
            "InData too long for SM2 encryption, at most 4096 bytes");
}

TEST_F(EncryptOperations, RsaEnvelopeIsTheRawPublicOperation) {
  softtoken({"create", "R1", "--user-pin", "222222", "--retries", "6"});
  softtoken({"container", "R1", "RSA_C", "--type", "rsa"});
  softtoken({"issue", "R1", "RSA_C", "--subject", "CN=Rsa,O=Org,C=CN"});
  softtoken({"plug", "R1"});
  std::string enc_cert = exchange_cert("Rsa");
  Json::Value r = op("PubKeyEncrypt", {{"Cert", enc_cert}, {"InData", "secret"}});
  ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
  const std::string block = Base64Decode(r["EncryptData"].asString());
  EXPECT_EQ(block.size(), 256u);
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "pkeyutl", "-decrypt", "-pkeyopt", "rsa_padding_mode:none", "-inkey",
                            encryption_key_pem("R1"), "-in", kova_test::root_file("c.bin", block), "-out",
                            kova_test::root() + "/p.bin"},
                           &out),
            0)
      << out;
  const std::string plain = kova_test::read_file(kova_test::root() + "/p.bin");
  EXPECT_EQ(plain.substr(plain.size() - 6), "secret");
  // A PKCS #1 block from openssl opens with the private key on the key.
  kova_test::run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in",
                  kova_test::root_file("e.der", Base64Decode(enc_cert)), "-pubkey", "-noout", "-out",
                  kova_test::root() + "/epub.pem"});
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", kova_test::root() + "/epub.pem",
                            "-in", kova_test::root_file("m", "from openssl"), "-out", kova_test::root() + "/m.enc"}),
            0);
  const std::string env = kova_test::read_file(kova_test::root() + "/m.enc");
  answer_pin(L"222222");
  Json::Value d = op("SOF_PriKeyDecrypt", {{"CertID", SerialOfBase64Cert(enc_cert)},
                                           {"InData", Base64Encode(env.data(), env.size())}});
  EXPECT_EQ(d["resultCode"].asString(), "0") << d["resultMsg"];
  EXPECT_EQ(d["DecryptData"].asString(), "from openssl");
}
}  // namespace
