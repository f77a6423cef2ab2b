// The maker's key interface over the software keys: connection, parameters, certificates, PINs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/extras.h"
#include "kova_test/skf_token.h"
#include "library.h"

using keyif_test::gbk;

namespace {
using Fn0 = int (*)();
using FnConnect = int (*)(HANDLE*);
using FnH = int (*)(HANDLE);
using FnParam = int (*)(HANDLE, ULONG, BYTE*);
using FnPin = int (*)(HANDLE, const char*, int*);
using FnChange = int (*)(HANDLE, const char*, const char*, int*);
using FnCert = int (*)(HANDLE, ULONG, BYTE*, int*);
using FnErr = int (*)(char*);
using FnCreate = int (*)(HANDLE, ULONG, ULONG, ULONG);
using FnWrite = int (*)(HANDLE, ULONG, ULONG, BYTE*, ULONG);
using FnRead = int (*)(HANDLE, ULONG, ULONG, BYTE*, int*);
using FnDel = int (*)(HANDLE, ULONG);
using FnFree = int (*)(HANDLE, int*);

class MTokenK : public ::testing::Test {
 protected:
  void SetUp() override {
    keyif_test::hermetic_usb();
    keyif_test::install_in_system32("mtoken_gm3000_kova.dll");
    init = lib.fn<Fn0>("KOVA_InitKey");
    connect = lib.fn<FnConnect>("KOVA_ConnectKey");
    disconnect = lib.fn<FnH>("KOVA_DisConnectKey");
    param = lib.fn<FnParam>("KOVA_GetKeyParam");
    final_key = lib.fn<Fn0>("KOVA_FinalKey");
    verify = lib.fn<FnPin>("KOVA_VerifyUserPin");
    change = lib.fn<FnChange>("KOVA_ChangeUserPin");
    read_cert = lib.fn<FnCert>("KOVA_ReadCert");
    last_error = lib.fn<FnErr>("KOVA_GetLastErrorMsg");
    create_file = lib.fn<FnCreate>("KOVA_CreateFile");
    write_file = lib.fn<FnWrite>("KOVA_WriteFile");
    read_file = lib.fn<FnRead>("KOVA_ReadFile");
    delete_file = lib.fn<FnDel>("KOVA_DeleteFile");
    free_ids = lib.fn<FnFree>("KOVA_GetFreeFileID");
  }
  void TearDown() override { final_key(); }
  std::string error() {
    char buf[1025];
    std::memset(buf, 'x', sizeof buf);
    last_error(buf);
    return buf;
  }
  softtoken::Token plugged(const std::string& serial, bool certs = true) {
    auto t = skf_test::make_token(serial, 0x055c, 0xe618, certs);
    EXPECT_TRUE(host::usb_plug(t.vid, t.pid, host::from_utf8(t.serial)));
    return t;
  }
  HANDLE connected() {
    HANDLE h = nullptr;
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(connect(&h), 1) << error();
    return h;
  }

  keyif_test::Library lib{"mToken_K.dll"};
  Fn0 init, final_key;
  FnConnect connect;
  FnH disconnect;
  FnParam param;
  FnPin verify;
  FnChange change;
  FnCert read_cert;
  FnErr last_error;
  FnCreate create_file;
  FnWrite write_file;
  FnRead read_file;
  FnDel delete_file;
  FnFree free_ids;
};
}  // namespace

TEST_F(MTokenK, InitAndConnectReportMissingKeysAndSeveralKeys) {
  HANDLE h = nullptr;
  EXPECT_EQ(connect(&h), 0);  // no binding yet
  EXPECT_EQ(error(), "");
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(error(), gbk(L"没有发现Key或没有安装驱动！"));

  // A key of another vendor is not the Longmai library's.
  auto other = skf_test::make_token("HT1", 0x5448, 0x0405, false);
  ASSERT_TRUE(host::usb_plug(other.vid, other.pid, L"HT1"));
  EXPECT_EQ(init(), 0);

  plugged("A1");
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(error(), "");
  ASSERT_EQ(connect(&h), 1);
  plugged("A2", false);
  HANDLE h2 = nullptr;
  EXPECT_EQ(connect(&h2), 0);
  EXPECT_EQ(error(), gbk(L"发现多个KEY，请拔除暂不使用的KEY！"));
  // The second connect rebuilt the list: the first handle is gone.
  BYTE buf[64];
  EXPECT_EQ(param(h, 3, buf), 0);
  EXPECT_EQ(error(), gbk(L"查找句柄失败！"));
  ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"A1"));
  ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"A2"));
  EXPECT_EQ(connect(&h2), 0);
  EXPECT_EQ(error(), gbk(L"未发现USBKey！"));
  final_key();
  plugged("A1");
  EXPECT_EQ(connect(&h2), 0);  // FinalKey dropped the binding
}

TEST_F(MTokenK, KeyWithoutApplicationDoesNotConnect) {
  auto t = plugged("A1", false);
  softtoken::update("A1", [](softtoken::Token& tt) {
    tt.apps.clear();
    return true;
  });
  HANDLE h = nullptr;
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(connect(&h), 0);
  EXPECT_EQ(error(), gbk(L"连接设备失败！"));
}

TEST_F(MTokenK, ParametersAndCertificates) {
  auto t = plugged("A1");
  HANDLE h = connected();
  BYTE buf[64];
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(param(h, 3, buf), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "DEV-A1");
  ULONG total = 0, free_space = 0;
  ASSERT_EQ(param(h, 1, reinterpret_cast<BYTE*>(&total)), 1);
  ASSERT_EQ(param(h, 2, reinterpret_cast<BYTE*>(&free_space)), 1);
  EXPECT_EQ(total, t.total_space);
  EXPECT_LT(free_space, total);
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(param(h, 4, buf), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 32), std::string("A1") + std::string(30, '\0'));
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(param(h, 5, buf), 1);
  EXPECT_EQ(buf[0], 0xAA);

  // The first container's certificates, with the length asked first.
  int len = 0;
  ASSERT_EQ(read_cert(h, 0, nullptr, &len), 1);
  std::string cert(static_cast<size_t>(len), '\0');
  ASSERT_EQ(read_cert(h, 0, reinterpret_cast<BYTE*>(&cert[0]), &len), 1);
  EXPECT_EQ(cert, t.apps[0].containers[0].sign_cert);
  len = 4096;
  std::string enc(4096, '\0');
  ASSERT_EQ(read_cert(h, 1, reinterpret_cast<BYTE*>(&enc[0]), &len), 1);
  EXPECT_EQ(enc.substr(0, static_cast<size_t>(len)), t.apps[0].containers[0].enc_cert);
  len = 10;
  EXPECT_EQ(read_cert(h, 0, reinterpret_cast<BYTE*>(&enc[0]), &len), 0);
  EXPECT_EQ(error(), gbk(L"读取证书错误！"));
  EXPECT_EQ(disconnect(h), 1);
  EXPECT_EQ(error(), "");
  EXPECT_EQ(disconnect(reinterpret_cast<HANDLE>(&len)), 0);
  EXPECT_EQ(error(), gbk(L"查找句柄失败！"));
}

TEST_F(MTokenK, PinVerificationChangeAndLock) {
  plugged("A1");
  HANDLE h = connected();
  int retries = -1;
  EXPECT_EQ(verify(h, "00000000", &retries), 0);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(error(), gbk(L"PIN码校验失败！"));
  EXPECT_EQ(verify(h, "12345678", &retries), 1);
  EXPECT_EQ(error(), "");
  EXPECT_EQ(change(h, "99999999", "11112222", &retries), 0);
  EXPECT_EQ(error(), gbk(L"旧密码不正确！"));
  EXPECT_EQ(change(h, "12345678", "11112222", &retries), 1);
  EXPECT_EQ(verify(h, "11112222", &retries), 1);
  for (int i = 0; i < 5; ++i) verify(h, "00000000", &retries);
  EXPECT_EQ(verify(h, "00000000", &retries), 0);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(error(), gbk(L"USBKey锁死！"));
}

TEST_F(MTokenK, NumberedFilesAndFreeIds) {
  plugged("A1");
  HANDLE h = connected();
  int retries = 0;
  EXPECT_EQ(create_file(h, 0, 0, 3), static_cast<int>(0x0A00002D));  // the user has not logged in
  EXPECT_EQ(error(), gbk(L"创建文件失败！"));
  EXPECT_EQ(create_file(h, 0, 0, 32), 0);
  EXPECT_EQ(error(), gbk(L"创建文件失败！"));  // the previous text stays
  ASSERT_EQ(verify(h, "12345678", &retries), 1);
  for (ULONG n : {7u, 31u, 3u}) EXPECT_EQ(create_file(h, 1, 2, n), 1) << n;
  EXPECT_EQ(create_file(h, 0, 0, 7), static_cast<int>(0x0A00002F));  // exists: the SKF code, not success
  std::string data = "numbered";
  ASSERT_EQ(write_file(h, 31, 0, reinterpret_cast<BYTE*>(&data[0]), 8), 1);
  int ids[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  ASSERT_EQ(free_ids(h, ids), 1);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(ids[2], -1);
  BYTE out[16] = {0};
  int len = sizeof out;
  ASSERT_EQ(read_file(h, 31, 2, out, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "mbered");
  EXPECT_EQ(delete_file(h, 31), 1);
  EXPECT_EQ(read_file(h, 31, 0, out, &len), 0);
  EXPECT_NE(error(), "");
  EXPECT_EQ(delete_file(h, 31), 0);
  EXPECT_EQ(error(), gbk(L"删除文件失败！"));
}
