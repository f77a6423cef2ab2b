// The physical drives as devices and their ATA IDENTIFY data (the disk's
// serial number), over a block-device folder of the case's own.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <winioctl.h>

#include <filesystem>
#include <string>

#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {

class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kova_test::root() + "/block";
    // sda: a SATA disk whose serial is in its SCSI serial-number page;
    // sdb: a disk without a readable serial; vda: a virtual disk with one;
    // loop0: no device behind it, so no drive.
    for (const char* d : {"sda/device", "sdb/device", "vda/device", "loop0"}) fs::create_directories(dir_ + "/" + d);
    kova_test::write_file(dir_ + "/sda/device/vpd_pg80", std::string("\x00\x80\x00\x10", 4) + "  S3Z5NB0K12345X");
    kova_test::write_file(dir_ + "/vda/serial", "VIRT-1\n");
    kova_test::write_file(dir_ + "/loop0/serial", "LOOP");
    setenv("KOVA_BLOCK_SYSFS", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_BLOCK_SYSFS"); }

  static HANDLE open(int n, DWORD disposition = OPEN_EXISTING) {
    std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(n);
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0,
                       nullptr);
  }
  // The serial of the IDENTIFY data: words 10 to 19, high byte first.
  static std::string identify_serial(HANDLE h) {
    SENDCMDINPARAMS in{};
    in.cBufferSize = IDENTIFY_BUFFER_SIZE;
    in.irDriveRegs.bCommandReg = ID_CMD;
    BYTE out[sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE];
    DWORD got = 0;
    if (!DeviceIoControl(h, SMART_RCV_DRIVE_DATA, &in, sizeof in - 1, out, sizeof out, &got, nullptr)) return "-";
    EXPECT_EQ(got, sizeof out);
    const BYTE* id = out + sizeof(SENDCMDOUTPARAMS) - 1;
    std::string s;
    for (int i = 20; i < 40; i += 2) {
      s += static_cast<char>(id[i + 1]);
      s += static_cast<char>(id[i]);
    }
    return s;
  }

  std::string dir_;
};

}  // namespace

TEST_F(Drives, DisksAnswerIdentifyWithTheirSerial) {
  HANDLE d0 = open(0);
  ASSERT_NE(d0, INVALID_HANDLE_VALUE);
  GETVERSIONINPARAMS v{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(d0, SMART_GET_VERSION, nullptr, 0, &v, sizeof v, &got, nullptr));
  EXPECT_EQ(got, sizeof v);
  EXPECT_TRUE(v.fCapabilities & CAP_ATA_ID_CMD);
  EXPECT_TRUE(v.fCapabilities & CAP_SMART_CMD);
  // An ATA string: right-aligned with leading blanks.
  EXPECT_EQ(identify_serial(d0), "      S3Z5NB0K12345X");
  CloseHandle(d0);

  // The disk without a serial answers no SMART request, as a disk that is not ATA.
  HANDLE d1 = open(1);
  ASSERT_NE(d1, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(d1, SMART_GET_VERSION, nullptr, 0, &v, sizeof v, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(identify_serial(d1), "-");
  CloseHandle(d1);

  HANDLE d2 = open(2);
  EXPECT_EQ(identify_serial(d2), "              VIRT-1");
  CloseHandle(d2);

  // loop0 is no drive: there is no fourth one.
  SetLastError(0);
  EXPECT_EQ(open(3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Drives, RequestsTheDriveDoesNotTake) {
  HANDLE d = open(0);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  SENDCMDINPARAMS in{};
  in.irDriveRegs.bCommandReg = ATAPI_ID_CMD;
  BYTE out[sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE];
  DWORD got = 7;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(d, SMART_RCV_DRIVE_DATA, &in, sizeof in - 1, out, sizeof out, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(got, 0u);
  in.irDriveRegs.bCommandReg = ID_CMD;
  EXPECT_FALSE(DeviceIoControl(d, SMART_RCV_DRIVE_DATA, &in, sizeof in - 1, out, sizeof out - 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  GETVERSIONINPARAMS v{};
  EXPECT_FALSE(DeviceIoControl(d, SMART_GET_VERSION, nullptr, 0, &v, sizeof v - 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(DeviceIoControl(d, 0x00070000u, nullptr, 0, &v, sizeof v, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(d);

  // A drive opens only as an existing device; other device names are unknown.
  SetLastError(0);
  EXPECT_EQ(open(0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileW(L"\\\\.\\COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A file is no device.
  const std::wstring file = host::windows_path(kova_test::root() + "/plain.txt");
  kova_test::write_file(kova_test::root() + "/plain.txt", "x");
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(f, SMART_GET_VERSION, nullptr, 0, &v, sizeof v, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(f);
  EXPECT_FALSE(DeviceIoControl(nullptr, SMART_GET_VERSION, nullptr, 0, &v, sizeof v, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
