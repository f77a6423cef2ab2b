// Physical drives as devices: "\\.\PhysicalDrive<n>" and the SMART requests
// that read a disk's IDENTIFY data.
#include "host/extras.h"
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "winioctl.h"

namespace {

std::string block_dir() {
  const char* v = std::getenv("KOVA_BLOCK_SYSFS");
  return v && *v ? v : "/sys/block";
}

// Disks: block devices backed by a device (loop, ram, zram and device-mapper
// nodes have none), by name.
std::vector<std::string> disks() {
  std::vector<std::string> out;
  const std::string dir = block_dir();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (::access((dir + "/" + e->d_name + "/device").c_str(), F_OK) == 0) out.push_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_attr(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string printable_trimmed(const std::string& s) {
  std::string t;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) t += c;
  size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

// The serial Linux shows for the disk; empty when none is readable.
std::string disk_serial(const std::string& disk) {
  const std::string base = block_dir() + "/" + disk;
  for (const char* attr : {"/serial", "/device/serial"}) {
    std::string s = printable_trimmed(read_attr(base + attr));
    if (!s.empty()) return s;
  }
  // SCSI unit serial number page: 4 header bytes, then the serial.
  std::string vpd = read_attr(base + "/device/vpd_pg80");
  if (vpd.size() > 4 && static_cast<unsigned char>(vpd[1]) == 0x80) return printable_trimmed(vpd.substr(4));
  return {};
}

class DriveObject : public host::KernelObject {
 public:
  DriveObject(int number, std::string disk) : number_(number), disk_(std::move(disk)) {}
  const char* kind() const override { return "drive"; }
  int number() const { return number_; }
  const std::string& disk() const { return disk_; }

 private:
  int number_;
  std::string disk_;
};

// "\\.\PhysicalDrive<n>" (either slash, any case) gives n; -1 for any other name.
int drive_number(const std::wstring& path) {
  if (path.size() < 4 || (path[0] != L'\\' && path[0] != L'/') || (path[1] != L'\\' && path[1] != L'/') ||
      path[2] != L'.' || (path[3] != L'\\' && path[3] != L'/'))
    return -1;
  const std::wstring prefix = L"physicaldrive";
  std::wstring rest = path.substr(4);
  if (rest.size() <= prefix.size()) return -1;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (static_cast<wchar_t>(std::towlower(rest[i])) != prefix[i]) return -1;
  rest = rest.substr(prefix.size());
  if (rest.empty() || rest.size() > 3 || rest.find_first_not_of(L"0123456789") != std::wstring::npos) return -1;
  return std::stoi(rest);
}

// An ATA string: pairs of characters with the bytes of each word swapped,
// right-aligned in `width` bytes with leading blanks.
void put_ata_string(BYTE* at, const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  padded.insert(0, width - padded.size(), ' ');
  for (size_t i = 0; i + 1 < width; i += 2) {
    at[i] = static_cast<BYTE>(padded[i + 1]);
    at[i + 1] = static_cast<BYTE>(padded[i]);
  }
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

namespace host::files {

bool is_device_path(const std::wstring& path) {
  return path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
         path[2] == L'.' && (path[3] == L'\\' || path[3] == L'/');
}

HANDLE open_device(const std::wstring& path, DWORD disposition) {
  const int n = drive_number(path);
  if (n < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::vector<std::string> list = disks();
  if (static_cast<size_t>(n) >= list.size()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(new DriveObject(n, list[n]));
}

}  // namespace host::files

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned,
                     LPOVERLAPPED) {
  if (returned) *returned = 0;
  if (!host::is_live_handle(device)) return fail(ERROR_INVALID_HANDLE);
  auto* drive = dynamic_cast<DriveObject*>(static_cast<host::KernelObject*>(device));
  if (!drive) return fail(ERROR_INVALID_FUNCTION);
  const std::string serial = disk_serial(drive->disk());
  switch (code) {
    case SMART_GET_VERSION: {
      if (serial.empty()) return fail(ERROR_NOT_SUPPORTED);
      if (!out || out_size < sizeof(GETVERSIONINPARAMS)) return fail(ERROR_INSUFFICIENT_BUFFER);
      GETVERSIONINPARAMS v{};
      v.bVersion = 1;
      v.bRevision = 1;
      // The drive is the master of its channel: bit n of the map for drive n (two per channel).
      v.bIDEDeviceMap = static_cast<BYTE>(1u << (drive->number() % 8));
      v.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
      std::memcpy(out, &v, sizeof v);
      if (returned) *returned = sizeof v;
      return TRUE;
    }
    case SMART_RCV_DRIVE_DATA: {
      if (serial.empty()) return fail(ERROR_NOT_SUPPORTED);
      const DWORD in_needed = sizeof(SENDCMDINPARAMS) - 1;
      const DWORD out_needed = sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE;
      if (!in || in_size < in_needed || !out || out_size < out_needed) return fail(ERROR_INSUFFICIENT_BUFFER);
      SENDCMDINPARAMS cmd;
      std::memcpy(&cmd, in, in_needed);
      if (cmd.irDriveRegs.bCommandReg != ID_CMD) return fail(ERROR_INVALID_PARAMETER);
      BYTE* o = static_cast<BYTE*>(out);
      std::memset(o, 0, out_needed);
      SENDCMDOUTPARAMS head{};
      head.cBufferSize = IDENTIFY_BUFFER_SIZE;
      std::memcpy(o, &head, sizeof head - 1);
      BYTE* id = o + sizeof head - 1;
      // Word 0: a fixed ATA device; words 10-19 the serial, 23-26 firmware, 27-46 the model.
      id[0] = 0x40;
      put_ata_string(id + 20, serial, 20);
      put_ata_string(id + 46, "1.0", 8);
      put_ata_string(id + 54, "KOVA VIRTUAL DISK", 40);
      if (returned) *returned = out_needed;
      return TRUE;
    }
    default: return fail(ERROR_INVALID_FUNCTION);
  }
}
