#include "UserSettings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "ProgramFolder.h"
#include "annotated_mutex.h"

namespace {
void CopyText(char* to, const char* from, size_t field) {
  size_t n = strnlen(from, field - 1);
  std::memcpy(to, from, n);
  to[n] = 0;
}

// "user.dat" beside the running program, whatever the working folder.
std::wstring SettingsPath() { return ProgramFolder() + L"user.dat"; }

// One lock for all records: a process keeps one, and a copy of it is made
// while the source is read under the same lock.
kova::Mutex& RecordLock() {
  static kova::Mutex lock;
  return lock;
}
}  // namespace

UserSettings::UserSettings() {
  std::memset(this, 0, sizeof *this);
  SetDefaults();
}

void UserSettings::SetDefaults() {
  autoUsbInsertStart = autoStart = newsLink = 1;
  std::memset(serverAddr, 0, sizeof serverAddr);
  std::memset(serverPort, 0, sizeof serverPort);
  keyIn = keyOut = keyNews = 1;
  updateMode = 1;
  reserved273 = reserved274 = 1;
  for (char* t : {reservedText1, reservedText2, reservedText3, reservedText4}) std::memset(t, 0, 256);
  reserved1304 = 80;
  chkNews = chkCert = chkDriver = chkControl = 1;
  reserved1312 = 0;
  chkService = 1;
  reserved1314 = 0;
  reserved1315 = 1;
  serverChecked = 1;
  newClientId = 0;
  lastCertCheck = reservedTime = lastDriverCheck = lastControlCheck = lastIeCheck = lastFullCheck = 0;
}

UserSettings& UserSettings::Assign(const UserSettings& o) {
  if (this == &o) return *this;
  kova::MutexLock lock(RecordLock());
  autoUsbInsertStart = o.autoUsbInsertStart;
  autoStart = o.autoStart;
  newsLink = o.newsLink;
  CopyText(serverAddr, o.serverAddr, sizeof serverAddr);
  CopyText(serverPort, o.serverPort, sizeof serverPort);
  keyIn = o.keyIn;
  keyOut = o.keyOut;
  keyNews = o.keyNews;
  updateMode = o.updateMode;
  reserved273 = o.reserved273;
  reserved274 = o.reserved274;
  CopyText(reservedText1, o.reservedText1, 256);
  CopyText(reservedText2, o.reservedText2, 256);
  CopyText(reservedText3, o.reservedText3, 256);
  CopyText(reservedText4, o.reservedText4, 256);
  reserved1304 = o.reserved1304;
  chkNews = o.chkNews;
  chkCert = o.chkCert;
  chkDriver = o.chkDriver;
  chkControl = o.chkControl;
  reserved1312 = o.reserved1312;
  chkService = o.chkService;
  reserved1314 = o.reserved1314;
  reserved1315 = o.reserved1315;
  serverChecked = o.serverChecked;
  newClientId = o.newClientId;
  lastCertCheck = o.lastCertCheck;
  reservedTime = o.reservedTime;
  lastDriverCheck = o.lastDriverCheck;
  lastControlCheck = o.lastControlCheck;
  lastIeCheck = o.lastIeCheck;
  lastFullCheck = o.lastFullCheck;
  return *this;
}

void UserSettings::Load() {
  FILE* f = nullptr;
  if (_wfopen_s(&f, SettingsPath().c_str(), L"rb") != 0 || !f) return;
  // Read into a copy first: a file that breaks off mid-way replaces only what it had.
  unsigned char image[kFileSize];
  size_t got = std::fread(image, 1, kFileSize, f);
  std::fclose(f);
  kova::MutexLock lock(RecordLock());
  std::memcpy(this, image, got);
}

void UserSettings::Save() {
  unsigned char image[kFileSize];
  {
    kova::MutexLock lock(RecordLock());
    std::memcpy(image, this, kFileSize);
  }
  // The whole record goes to a file beside it that then takes its place: the
  // pages save from their own threads while others read, and neither a reader
  // nor a program stopped mid-way may find the file emptied or cut short.
  static kova::Mutex saving;
  kova::MutexLock one_at_a_time(saving);
  const std::wstring path = SettingsPath(), part = path + L".part";
  FILE* f = nullptr;
  if (_wfopen_s(&f, part.c_str(), L"wb") != 0 || !f) return;
  bool written = std::fwrite(image, 1, kFileSize, f) == kFileSize;
  written = std::fclose(f) == 0 && written;
  if (!written || !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(part.c_str());
}

void UserSettings::MarkServerChecked() {
  kova::MutexLock lock(RecordLock());
  serverChecked = 1;
}

bool UserSettings::ServerChecked() const {
  kova::MutexLock lock(RecordLock());
  return serverChecked != 0;
}

void UserSettings::SetNewClientId(bool is_new) {
  kova::MutexLock lock(RecordLock());
  newClientId = is_new ? 1 : 0;
}

bool UserSettings::NewClientId() const {
  kova::MutexLock lock(RecordLock());
  return newClientId != 0;
}
