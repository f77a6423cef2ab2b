// The software key's token file, as a key's file from another process or an
// older version may hold it. A file that loads is saved and loaded again: the
// token must come back equal, field by field, or a save would lose or
// change what the key held (a counter, a key pair, a file's rights).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "softtoken/token.h"

namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}

bool same(const softtoken::Pin& a, const softtoken::Pin& b) {
  return a.salt == b.salt && a.hash == b.hash && a.max_retries == b.max_retries && a.retries_left == b.retries_left &&
         a.is_default == b.is_default;
}

bool same(const softtoken::App& a, const softtoken::App& b) {
  if (a.name != b.name || !same(a.so_pin, b.so_pin) || !same(a.user_pin, b.user_pin) ||
      a.create_file_rights != b.create_file_rights || a.containers.size() != b.containers.size() ||
      a.files.size() != b.files.size())
    return false;
  for (size_t i = 0; i < a.containers.size(); ++i) {
    const auto &x = a.containers[i], &y = b.containers[i];
    if (x.name != y.name || x.type != y.type || x.sign_key != y.sign_key || x.enc_key != y.enc_key ||
        x.sign_cert != y.sign_cert || x.enc_cert != y.enc_cert)
      return false;
  }
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto &x = a.files[i], &y = b.files[i];
    if (x.name != y.name || x.read_rights != y.read_rights || x.write_rights != y.write_rights || x.data != y.data)
      return false;
  }
  return true;
}

bool same(const softtoken::Token& a, const softtoken::Token& b) {
  if (a.serial != b.serial || a.name != b.name || a.label != b.label || a.manufacturer != b.manufacturer ||
      a.issuer != b.issuer || a.vid != b.vid || a.pid != b.pid || a.hid != b.hid || a.total_space != b.total_space ||
      a.dev_auth_key != b.dev_auth_key || a.apps.size() != b.apps.size())
    return false;
  for (size_t i = 0; i < a.apps.size(); ++i)
    if (!same(a.apps[i], b.apps[i])) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = softtoken::tokens_dir();
  static const bool made = std::filesystem::create_directories(dir) || true;
  (void)made;
  // A new file each time (written aside and renamed in), as another
  // process's save leaves it, so the library's cache sees a new version.
  const std::string written = kova_fuzz::put_file("token.json", data, size);
  std::filesystem::rename(written, dir + "/FUZZ.json");
  softtoken::Token first;
  if (!softtoken::load("FUZZ", &first)) return 0;
  softtoken::list_identities();
  first.serial = "FUZZ";
  expect(softtoken::save(first));
  softtoken::Token again;
  expect(softtoken::load("FUZZ", &again));
  expect(same(first, again));
  return 0;
}
