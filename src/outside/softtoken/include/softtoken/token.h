// The software USB key: one token is one JSON file under $KOVA_ROOT/tokens,
// changed only under an exclusive lock so that the command-line tool and
// the SKF library in several processes can share it. PINs are kept as
// salted PBKDF2 hashes only. A token is present while its virtual USB
// device (vid, pid, serial) is plugged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace softtoken {
struct Pin {
  std::string salt;  // hex
  std::string hash;  // hex, PBKDF2-HMAC-SHA256
  int max_retries = 10;
  int retries_left = 10;
  bool is_default = false;
};
struct Container {
  std::string name;
  int type = 0;  // 0 empty, 1 RSA, 2 SM2
  std::string sign_key;  // PEM (PKCS #8); empty when no key pair
  std::string enc_key;
  std::string sign_cert;  // DER bytes
  std::string enc_cert;
};
struct File {
  std::string name;
  std::uint32_t read_rights = 0xFF;
  std::uint32_t write_rights = 0xFF;
  std::string data;
};
struct App {
  std::string name;
  Pin so_pin;
  Pin user_pin;
  std::uint32_t create_file_rights = 0xFF;
  std::vector<Container> containers;
  std::vector<File> files;
  Container* container(const std::string& n);
  File* file(const std::string& n);
};
struct Token {
  std::string serial;  // also the file name; letters, digits, '_', '-', '.'
  std::string name;    // the device name SKF_EnumDev lists
  std::string label;
  std::string manufacturer = "Kova Software Token";
  std::string issuer = "KOVA";
  std::uint16_t vid = 0x055c;
  std::uint16_t pid = 0xe618;
  bool hid = false;
  std::uint32_t total_space = 64 * 1024;
  std::string dev_auth_key;  // 16 bytes, hex
  std::vector<App> apps;
  App* app(const std::string& n);
  std::uint32_t used_space() const;
};

// unsaved: the key could not write its counter, so the PIN was not compared
// and nothing was counted; missing: no such token or PIN.
enum class PinResult { ok, incorrect, locked, unsaved, missing };
Pin make_pin(const std::string& pin, int max_retries, bool is_default = false);
// Checks `pin` against a PIN held in memory, counting a wrong one down. A
// key's own PIN is checked with verify_pin, which keeps the count on disk.
PinResult check_pin(Pin* p, const std::string& pin);
// Checks `pin` against the PIN of the token that `select` picks (null: none)
// as a card does: the counter, one down, is written in place in the PIN's
// own record beside the token's file and synced before the PIN is compared,
// so a check whose count cannot be kept counts nothing and answers nothing
// but `unsaved`. A right PIN gives its tries back (not synced: a power cut
// may cost the key a try, never give it one); `on_ok` may then change the
// token further (a new PIN), saved with it, and when that cannot be saved the
// answer is `unsaved` too. `left` gets the tries left after the check.
PinResult verify_pin(const std::string& serial, const std::function<Pin*(Token&)>& select, const std::string& pin,
                     const std::function<void(Token&)>& on_ok = nullptr, int* left = nullptr);

bool valid_serial(const std::string& serial);
std::string tokens_dir();
std::vector<std::string> list_serials();
// The token as its file holds it now, each PIN's count as its record holds
// it (a token made before the records counts from its file until its first
// try). Reads of the file are served from a per-process cache while the
// file is the version read before (another process's write replaces the
// file, which the next call notices).
bool load(const std::string& serial, Token* out);
// As load, but each PIN's count is the one its token file was written with,
// its record not read: for a caller that looks at no count (keys,
// certificates, files, names), one look at the file instead of four more at
// the records.
bool load_uncounted(const std::string& serial, Token* out);
// What a device list asks of a token: its name and USB ids, from the same
// cache, without a copy of its keys and certificates.
struct Identity {
  std::string serial;
  std::string name;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  bool readable = true;  // false: the file could not be read; nothing else is known
};
bool load_identity(const std::string& serial, Identity* out);
// Every token's identity, in the order of list_serials, as read when the
// folder last changed: a file written in place (not by this library) keeps
// its old identity here until load_identity reads it and the caller forgets
// the list.
std::vector<Identity> list_identities();
void forget_identities();
// Creates or replaces the token's file (under the lock).
bool save(const Token& t);
// Read-modify-write under the lock; `fn` returns false to leave the file as it
// was. The file is written (atomically, durably) only when `fn` changed the token.
bool update(const std::string& serial, const std::function<bool(Token&)>& fn);
bool remove_token(const std::string& serial);
// True while the token's virtual USB device is plugged in the machine root.
bool is_present(const Token& t);
bool is_present(const Identity& t);

std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);
std::string random_bytes(size_t n);
}  // namespace softtoken
