// What a package from the suite's server must pass beyond the MD5 digest its
// list names, before it is unpacked, run or installed: the most it may take
// on the drive (as a download and unpacked), the SHA-256 digest where the
// list carries one, a version newer than the one in place, and the detached
// signature beside it. The suite's server speaks plain HTTP and serves the
// list and the package alike, so only a signature made with a key the server
// never holds makes a package trustworthy.
//
// The settings are conf\PackageCheck.ini in the program folder (the suite
// ships it with Required=1 and without a key: until the operator puts the
// publisher's key in place, every package is refused):
//
//   [Package]
//   MaxSizeMB=512                 ; the most a package may download or unpack to
//   [Signature]
//   PublicKey=conf\PackageKey.pem ; SM2 or Ed25519, PEM, inside the program folder
//   Required=1                    ; 0 only: packages are taken unchecked (logged)
//
// A missing file or key reads as these defaults. The signature is served at
// the package's address plus ".sig" and signs a manifest of what the package
// is, so that a signed package cannot be offered under another name or
// version (PackageManifest): the raw output of `openssl pkeyutl -sign
// -rawin` (Ed25519) or `openssl dgst -sm3 -sign ... -sigopt
// distid:1234567812345678` (SM2, DER) over that text.
#pragma once

#include <string>

constexpr unsigned long long kDefaultPackageMegabytes = 512;

struct PackagePolicy {
  unsigned long long max_bytes = kDefaultPackageMegabytes << 20;
  bool signature_required = true;
  std::wstring public_key_file;  // full path; empty when the one configured leaves the program folder
};

// What a signature vouches for: the name the package takes on this machine
// (its file name as the list gives it, or the path below the program folder
// where the list places it) and the version it is offered as; and the
// version in place, which the offered one must be newer than (empty: none).
struct PackageIdentity {
  std::wstring name;
  std::wstring version;
  std::wstring installed;
};

// The settings below `program_folder` (with its trailing '\'); defaults for
// what is missing. A key path that leaves the program folder is not taken.
PackagePolicy LoadPackagePolicy(const std::wstring& program_folder);

// The text a package's signature signs (UTF-8, lines ending in "\n"):
//   kova-package
//   name=<name>
//   version=<version>
//   sha256=<the package's SHA-256, 64 lower-case hexadecimal digits>
std::string PackageManifest(const std::wstring& name, const std::wstring& version, const std::wstring& sha256);

// True when `a` is a newer dotted version than `b`, field by field as numbers
// (2.10 after 2.9; a missing field counts as 0).
bool IsNewerVersion(const std::wstring& a, const std::wstring& b);

// The file's SHA-256 as 64 lower-case hexadecimal digits; empty when it cannot be read.
std::wstring GetFileSha256(const std::wstring& path);

// True when `bytes` more fit on the drive of `folder` (an existing folder).
bool FitsOnDrive(const std::wstring& folder, unsigned long long bytes);

// True when the package at `path` may be used under `policy`: not larger than
// the limit, its SHA-256 equal to `sha256` when that is not empty (case
// ignored), its version newer than the one installed, and, with signatures
// required, `path` + ".sig" verifying under the configured key over the
// package's manifest (no readable key refuses every package). A refusal
// says why in `reason` (ANSI, with the path), for the caller's log, and so
// does a package taken without a signature check: each update logs that.
bool PackageVouched(const PackagePolicy& policy, const std::wstring& path, const PackageIdentity& identity,
                    const std::wstring& sha256, std::string* reason = nullptr);

// With signatures required, fetches `url` + ".sig" into `path` + ".sig"
// (removing an older one first); false when it could not be fetched. Without,
// true and nothing is fetched.
bool FetchPackageSignature(const PackagePolicy& policy, const std::string& url, const std::wstring& path);

// True for the settings file and the configured key file (full paths, case
// ignored): no update may replace what decides which updates are trusted.
bool IsPackageTrustFile(const std::wstring& program_folder, const PackagePolicy& policy, const std::wstring& path);
