// The envelope header and the result texts, without keys.
#include <gtest/gtest.h>

#include <set>

#include "FileHead.h"
#include "MainCryptWin.h"

namespace {

using cipherdesk::FileHeadInfo;
using cipherdesk::GetHeadValue;

TEST(EnvelopeHeader, WrittenInOrderAndReadBackByTheReadersRules) {
  FileHeadInfo h;
  h["KOVA"] = "KOVA";
  h["CertCn"] = "ZHANG SAN";
  h["CertAlg"] = "RSA";
  h["SerialNum"] = "0a1b";
  h["OldFileName"] = "a,b";
  h["OldFileType"] = "txt";
  h["EncryptTime"] = "2019-08-16 09:05:41";
  const std::string text = h.ToText();
  EXPECT_EQ(text,
            "\"KOVA\":\"KOVA\",\"CertCn\":\"ZHANG SAN\",\"CertAlg\":\"RSA\",\"SerialNum\":\"0a1b\",\"CertKeyId\":\"\","
            "\"OldFileName\":\"a,b\",\"OldFileType\":\"txt\",\"EncryptTime\":\"2019-08-16 09:05:41\"");
  FileHeadInfo back;
  back.FromText(text);
  // A comma in a value cuts it: the name reads back empty, the type still reads.
  EXPECT_EQ(back.Get("OldFileName"), "");
  EXPECT_EQ(back.Get("OldFileType"), "txt");
  EXPECT_EQ(back.Get("CertCn"), "ZHANG SAN");
  EXPECT_EQ(back.Get("EncryptTime"), "2019-08-16 09:05:41");
}

TEST(EnvelopeHeader, MissingPiecesGiveEmptyValues) {
  struct Case {
    const char* header;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "CertCn", ""},
      {"\"CertCn\"", "CertCn", ""},
      {"\"CertCn\":", "CertCn", ""},
      {"\"CertCn\":\"", "CertCn", ""},
      {"\"CertCn\":\"AB", "CertCn", ""},
      {"\"CertCn\":\"AB\"", "CertCn", "AB"},
      {"\"CertCn\":\"A\"B\"", "CertCn", "A\"B"},
      {"xCertCnx:\"v\",\"CertCn\":\"w\"", "CertCn", "v"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHeadValue(c.header, c.key), c.value) << c.header;
}

TEST(EnvelopeHeader, OnlyAPlainExtensionIsAFileType) {
  for (const char* ok : {"", "txt", "docx", "tar_gz", "中文", "abcdefghijklmnop"})
    EXPECT_TRUE(cipherdesk::IsPlainFileType(ok)) << ok;
  for (const char* bad : {"..", "a.b", "..\\x", "a/b", "a\\b", "C:", "x:y", "abcdefghijklmnopq", "a\nb", "a*", "a?"})
    EXPECT_FALSE(cipherdesk::IsPlainFileType(bad)) << bad;
  for (const char* run : {"exe", "EXE", "com", "bat", "cmd", "js", "vbs", "lnk", "msi", "scr", "ps1", "exe "})
    EXPECT_TRUE(cipherdesk::IsExecutableFileType(run)) << run;
  for (const char* doc : {"", "txt", "docx", "pdf", "exe1"}) EXPECT_FALSE(cipherdesk::IsExecutableFileType(doc)) << doc;
}

TEST(ResultTexts, EveryCodeHasItsOwnText) {
  EXPECT_EQ(ErrorText(0), L"未知错误");
  EXPECT_EQ(ErrorText(-977), L"未知错误");
  EXPECT_EQ(ErrorText(-1001), L"未知错误");
  EXPECT_EQ(ErrorText(-988), L"解密失败！原因：该文件不是标准的KOVA的加密文件");
  EXPECT_EQ(ErrorText(-984), L"解密失败！ 原因：选择的证书不是加密该文件的证书！");
  EXPECT_EQ(ErrorText(-979), L"没有选择证书！");
  EXPECT_EQ(ErrorText(-978), L"该SM2证书暂不支持");
  EXPECT_EQ(ErrorText(-1000), L"打开需要加密的文件失败");
  std::set<std::wstring> texts;
  for (int code = -1000; code <= -978; ++code) {
    EXPECT_NE(ErrorText(code), L"未知错误") << code;
    texts.insert(ErrorText(code));
  }
  EXPECT_EQ(texts.size(), 23u);
}

}  // namespace
