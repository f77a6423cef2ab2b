#include "CaughtText.h"
#include "Uuid.h"

#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CUser.h"
#include "KovaLogging.h"
#include "Md5.h"

namespace Kova {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  bool ok() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class File {
 public:
  File(const std::wstring& path, const wchar_t* mode) {
    if (_wfopen_s(&f_, path.c_str(), mode) != 0) f_ = nullptr;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f_) fclose(f_);
  }
  FILE* get() const { return f_; }

 private:
  FILE* f_ = nullptr;
};

std::string ansi(const std::wstring& w) {
  CUser u;
  return u.WStrToStr(w);
}

}  // namespace

int GetPhysicalDriveSerial(char* buffer, size_t size) {
  if (!buffer || size < 2) return 0;
  for (int d = 0; d < 4; ++d) {
    wchar_t name[80];
    swprintf(name, 80, L"\\\\.\\PhysicalDrive%d", d);
    // Reading the IDENTIFY data needs no write access to the disk.
    Handle drive(
        CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!drive.ok()) continue;
    GETVERSIONINPARAMS version{};
    DWORD got = 0;
    if (!DeviceIoControl(drive.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &got, nullptr) ||
        !(version.fCapabilities & CAP_ATA_ID_CMD) || (version.fCapabilities & (0x10u >> d)))
      continue;
    SENDCMDINPARAMS in{};
    in.cBufferSize = IDENTIFY_BUFFER_SIZE;
    in.irDriveRegs.bSectorCountReg = 1;
    in.irDriveRegs.bSectorNumberReg = 1;
    in.irDriveRegs.bDriveHeadReg = (d & 1) ? 0xB0 : 0xA0;
    in.irDriveRegs.bCommandReg = ID_CMD;
    in.bDriveNumber = static_cast<BYTE>(d);
    BYTE out[sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE] = {0};
    if (!DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, &in, sizeof(SENDCMDINPARAMS) - 1, out, sizeof out, &got,
                         nullptr))
      continue;
    const BYTE* id = out + sizeof(SENDCMDOUTPARAMS) - 1;
    // Words 10 to 19, each stored high byte first.
    char serial[21] = {0};
    for (int i = 0; i < 20; i += 2) {
      serial[i] = static_cast<char>(id[20 + i + 1]);
      serial[i + 1] = static_cast<char>(id[20 + i]);
    }
    const char* s = serial;
    while (*s == ' ') ++s;
    std::strncpy(buffer, s, size - 1);
    return 1;
  }
  return 0;
}

CUUID::CUUID() {
  wchar_t module[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring folder = module;
  size_t cut = folder.rfind(L'\\');
  folder = cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
  // Beside the program, where Update and RepairKit read it too.
  config_file_ = folder + L"uuid.config";
}

std::string CUUID::GetUUID() {
  if (LoadFromFile() != 0 || !IsValid(uuid_)) {
    Generate();
    SaveUUID();
  }
  return uuid_;
}

int CUUID::LoadFromFile() {
  File f(config_file_, L"rb");
  if (!f.get()) {
    LOG(ERROR) << "Kova::CUUID::LoadFromFile"
               << "Faild to open config file:" << ansi(config_file_);
    return -1;
  }
  std::string line;
  for (int c; line.size() < 99 && (c = std::fgetc(f.get())) != EOF && c != '\n';) line += static_cast<char>(c);
  uuid_ = line;
  return 0;
}

bool CUUID::IsValid(const std::string& text) {
  LOG(INFO) << "Enter:"
            << "Kova::CUUID::IsValid";
  if (text.size() == 32) {
    LOG(INFO) << "guid is good:" << text;
    return true;
  }
  LOG(INFO) << "guid is bad:";
  return false;
}

void CUUID::Generate() {
  LOG(INFO) << "Enter:"
            << "Kova::CUUID::Generate";
  char buffer[500] = {0};
  try {
    GetPhysicalDriveSerial(buffer, sizeof buffer);
  } catch (...) {
    LOG(ERROR) << "the drive serial could not be read: " << kova::CaughtText();
    std::memset(buffer, 0, sizeof buffer);
  }
  uuid_ = buffer;
  if (uuid_.empty()) {
    if (FAILED(CoCreateGuid(&guid_))) {
      LOG(ERROR) << "Kova::CUUID::Generate"
                 << "CoCreateGuid Failed";
      return;
    }
    uuid_ = ToString(guid_);
  }
  isNew = true;
  wchar_t digest[33] = {0};
  GetMD5Hex(uuid_.data(), static_cast<unsigned int>(uuid_.size()), digest, 33);
  uuid_ = ansi(digest);
}

void CUUID::SaveUUID() {
  LOG(INFO) << "Enter:"
            << "Kova::CUUID::SaveUUID"
            << "config:" << ansi(config_file_);
  File f(config_file_, L"wb");
  if (!f.get()) {
    LOG(ERROR) << "Kova::CUUID::SaveUUID"
               << "Failed create file:" << ansi(config_file_);
    return;
  }
  std::fwrite(uuid_.data(), 1, uuid_.size(), f.get());
}

std::string CUUID::ToString(const GUID& guid) {
  LOG(INFO) << "Enter:"
            << "Kova::CUUID::ToString";
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace Kova
