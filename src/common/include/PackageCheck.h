// What a package from the suite's server must pass beyond the MD5 digest its
// list names, before it is unpacked, run or installed: the most it may take
// on the drive (as a download and unpacked), the SHA-256 digest where the
// list carries one, and, when the operator configured a public key, the
// detached signature beside it. The suite's server speaks plain HTTP and
// serves the list and the package alike, so only a signature made with a key
// the server never holds makes a package trustworthy.
//
// The settings are conf\PackageCheck.ini in the program folder:
//
//   [Package]
//   MaxSizeMB=512                 ; the most a package may download or unpack to
//   [Signature]
//   PublicKey=conf\PackageKey.pem ; SM2 or Ed25519, PEM, inside the program folder
//   Required=1                    ; 1: every package needs a valid <package>.sig
//
// A signature is the raw output of `openssl pkeyutl -sign -rawin` (Ed25519)
// or `openssl dgst -sm3 -sign ... -sigopt distid:1234567812345678` (SM2, DER)
// over the package's bytes, served at the package's address plus ".sig".
#pragma once

#include <string>

constexpr unsigned long long kDefaultPackageMegabytes = 512;

struct PackagePolicy {
  unsigned long long max_bytes = kDefaultPackageMegabytes << 20;
  bool signature_required = false;
  std::wstring public_key_file;  // full path; empty when none is configured
};

// The settings below `program_folder` (with its trailing '\'); defaults for
// what is missing. A key path that leaves the program folder is not taken.
PackagePolicy LoadPackagePolicy(const std::wstring& program_folder);

// The file's SHA-256 as 64 lower-case hexadecimal digits; empty when it cannot be read.
std::wstring GetFileSha256(const std::wstring& path);

// True when `bytes` more fit on the drive of `folder` (an existing folder).
bool FitsOnDrive(const std::wstring& folder, unsigned long long bytes);

// True when the package at `path` may be used under `policy`: not larger than
// the limit, its SHA-256 equal to `sha256` when that is not empty (case
// ignored), and, with signatures required, `path` + ".sig" verifying under
// the configured key (no readable key refuses every package). A refusal
// says why in `reason` (ANSI, with the path), for the caller's log.
bool PackageVouched(const PackagePolicy& policy, const std::wstring& path, const std::wstring& sha256,
                    std::string* reason = nullptr);

// With signatures required, fetches `url` + ".sig" into `path` + ".sig"
// (removing an older one first); false when it could not be fetched. Without,
// true and nothing is fetched.
bool FetchPackageSignature(const PackagePolicy& policy, const std::string& url, const std::wstring& path);

// True for the settings file and the configured key file (full paths, case
// ignored): no update may replace what decides which updates are trusted.
bool IsPackageTrustFile(const std::wstring& program_folder, const PackagePolicy& policy, const std::wstring& path);
