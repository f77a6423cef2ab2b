// GP_COS_JIT.dll: the card OS functions of the HD keys over the emulated card.
// Results: 0 success, negative failure; file commands report ISO 7816 status
// words. The certificate-management and personalisation functions are not
// offered by the emulated card and fail with -1; the registration of the
// card's certificates for Windows is in certs_ie.cpp.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <set>

#include "card.h"
#include "entry_guard.h"
#include "host/base.h"
#include "softtoken/token.h"
#include "annotated_mutex.h"

using gpcard::Card;

namespace {
kova::RecursiveMutex& mu() {
  static kova::RecursiveMutex m;
  return m;
}
std::set<Card*>& cards() REQUIRES(mu()) {
  static std::set<Card*> s;
  return s;
}
Card* card(HANDLE h) REQUIRES(mu()) {
  Card* c = static_cast<Card*>(h);
  return cards().count(c) ? c : nullptr;
}
void sw(WORD* out, WORD v) {
  if (out) *out = v;
}

// The card's answer to a PIN check (softtoken::verify_pin): a try it could
// not count, or a card without the PIN, is a failure without a count.
int pin_code(softtoken::PinResult r, int left) {
  switch (r) {
    case softtoken::PinResult::ok: return 0;
    case softtoken::PinResult::locked: return -1;
    case softtoken::PinResult::incorrect: return left;
    default: return -1000;
  }
}

softtoken::Pin* user_pin(softtoken::Token& t) { return t.apps.empty() ? nullptr : &t.apps[0].user_pin; }

// The current EF's bytes, or null when none is selected.
bool current_ef(Card* c, std::string* bytes) {
  if (c->selected_df < 0 || !c->selected_ef) return false;
  const auto files = gpcard::card_files(c->serial);
  if (c->selected_df >= static_cast<int>(files.size())) return false;
  *bytes = c->selected_ef == 0x001A ? files[c->selected_df].record : files[c->selected_df].cert;
  return true;
}

WORD apdu(Card* c, const BYTE* cmd, int len, BYTE* resp, int* resp_len) {
  *resp_len = 0;
  if (len < 4) return gpcard::kSw_WrongLength;
  const BYTE ins = cmd[1];
  if (ins == 0x84) {  // GET CHALLENGE: the data comes with GET RESPONSE
    const int le = len >= 5 ? cmd[4] : 8;
    if (le != 8) return gpcard::kSw_WrongLength;
    c->challenge.assign(8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&c->challenge[0]), 8);
    c->pending = c->challenge;
    return static_cast<WORD>(0x6100 | 8);
  }
  if (ins == 0xC0) {  // GET RESPONSE
    const size_t le = len >= 5 ? cmd[4] : 0;
    if (c->pending.empty() || le > c->pending.size()) return gpcard::kSw_WrongLength;
    std::memcpy(resp, c->pending.data(), le);
    *resp_len = static_cast<int>(le);
    c->pending.erase(0, le);
    return gpcard::kSw_OK;
  }
  if (ins == 0x82) {  // EXTERNAL AUTHENTICATE with the MF or the DF key
    if (len != 13 || cmd[4] != 8) return gpcard::kSw_WrongLength;
    if (c->challenge.size() != 8) return gpcard::kSw_NoChallenge;
    const std::string challenge = c->challenge;
    c->challenge.clear();
    std::string seed, df;
    if (!gpcard::auth_keys(&seed, &df)) return gpcard::kSw_AuthFailed;
    const std::string got(reinterpret_cast<const char*>(cmd + 5), 8);
    for (const std::string& key : {gpcard::mf_key(seed, gpcard::descriptor(c->serial)), df}) {
      const std::string want = gpcard::des_ecb(key, challenge);
      if (CRYPTO_memcmp(want.data(), got.data(), 8) == 0) return gpcard::kSw_OK;
    }
    return gpcard::kSw_AuthFailed;
  }
  return gpcard::kSw_NoIns;
}
}  // namespace

#define CARD_API extern "C" __attribute__((visibility("default")))

CARD_API HANDLE HD_Open(int number) try {
  kova::RecursiveMutexLock lock(mu());
  const auto present = gpcard::present_cards();
  if (number < 0 || number >= static_cast<int>(present.size())) return nullptr;
  auto* c = new Card;
  c->serial = present[static_cast<size_t>(number)];
  cards().insert(c);
  return c;
} KOVA_ENTRY_END(nullptr)

CARD_API int HD_Close(HANDLE h) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c) return -1;
  cards().erase(c);
  delete c;
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int HD_IC_RESET(HANDLE h, BYTE* atr) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c) return -1;
  c->selected_df = -1;
  c->selected_ef = 0;
  const std::string d = gpcard::descriptor(c->serial);
  if (atr) std::memcpy(atr, d.data(), d.size());
  return static_cast<int>(d.size());
} KOVA_ENTRY_END(-1)

CARD_API int HD_GET_SN(HANDLE h, BYTE* sn) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !sn) return -1;
  std::memcpy(sn, c->serial.c_str(), c->serial.size() + 1);
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int HD_GET_BCDSN(HANDLE h, BYTE* sn) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !sn) return -1;
  const std::string b = gpcard::bcd_serial(c->serial);
  std::memcpy(sn, b.data(), b.size());
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int Get_Info(HANDLE h, BYTE* info, WORD* status) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  softtoken::Token t;
  if (!c || !info || !softtoken::load(c->serial, &t)) return -1;
  std::memset(info, 0, 256);
  // Space in KiB: bytes 11-12 total, 13-14 free, high byte first.
  const unsigned total = t.total_space / 1024, free_kb = (t.total_space - t.used_space()) / 1024;
  info[11] = static_cast<BYTE>(total >> 8);
  info[12] = static_cast<BYTE>(total);
  info[13] = static_cast<BYTE>(free_kb >> 8);
  info[14] = static_cast<BYTE>(free_kb);
  sw(status, gpcard::kSw_OK);
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int Select_File(HANDLE h, BYTE p1, BYTE, BYTE length, const BYTE* data, WORD* status) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c) return -1;
  if (p1 == 0 && length == 0) {
    c->selected_df = -1;
    c->selected_ef = 0;
    sw(status, gpcard::kSw_OK);
    return 0;
  }
  if (length != 2 || !data) {
    sw(status, gpcard::kSw_WrongLength);
    return 0;
  }
  const int id = (data[0] << 8) | data[1];
  const auto files = gpcard::card_files(c->serial);
  if (p1 == 1 && id >= 0xADF1 && id < 0xADF1 + static_cast<int>(files.size())) {
    c->selected_df = id - 0xADF1;
    c->selected_ef = 0;
    sw(status, gpcard::kSw_OK);
  } else if (p1 == 2 && c->selected_df >= 0 && (id == 0x001A || id == 0x0002)) {
    c->selected_ef = id;
    sw(status, gpcard::kSw_OK);
  } else {
    sw(status, gpcard::kSw_NotFound);
  }
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int Read_Binary(HANDLE h, BYTE, BYTE p1, BYTE p2, BYTE, BYTE le, BYTE* out, WORD* status) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c) return -1;
  std::string ef;
  if (!current_ef(c, &ef)) {
    sw(status, gpcard::kSw_NotFound);
    return 0;
  }
  const size_t offset = (static_cast<size_t>(p1) << 8) | p2;
  if (offset + le > ef.size()) {
    sw(status, gpcard::kSw_WrongP1P2);
    return 0;
  }
  if (out) std::memcpy(out, ef.data() + offset, le);
  sw(status, gpcard::kSw_OK);
  return le;
} KOVA_ENTRY_END(-1)

CARD_API int HD_ReadBinFileNoLen(HANDLE h, BYTE* out, int length) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  std::string ef;
  if (!c || !out || length < 0 || !current_ef(c, &ef) || static_cast<size_t>(length) > ef.size()) return -1;
  std::memcpy(out, ef.data(), static_cast<size_t>(length));
  return 0;
} KOVA_ENTRY_END(-1)

// info: the 6-byte record; value: 1 when the directory holds a certificate.
CARD_API int HD_ReadContainerInfoEx(HANDLE h, int dir_id, BYTE* info, int* value) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !value) return -1;
  const auto files = gpcard::card_files(c->serial);
  const int n = dir_id - 0xADF1;
  *value = n >= 0 && n < static_cast<int>(files.size()) ? 1 : 0;
  if (*value && info) std::memcpy(info, files[static_cast<size_t>(n)].record.data(), 6);
  return 0;
} KOVA_ENTRY_END(-1)

CARD_API int HD_VerifyPin(HANDLE h, const char* pin, int length) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !pin || length < 0) return -1000;
  int left = 0;
  const auto r =
      softtoken::verify_pin(c->serial, user_pin, std::string(pin, static_cast<size_t>(length)), nullptr, &left);
  return pin_code(r, left);
} KOVA_ENTRY_END(-1000)

// The old PIN, one byte 0xFF and the new PIN.
CARD_API int HD_ChangePin(HANDLE h, const BYTE* joined, int length) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !joined || length < 0) return -1000;
  const std::string all(reinterpret_cast<const char*>(joined), static_cast<size_t>(length));
  const size_t cut = all.find('\xFF');
  if (cut == std::string::npos || cut + 1 == all.size()) return -1000;
  int left = 0;
  const auto r = softtoken::verify_pin(
      c->serial, user_pin, all.substr(0, cut),
      [&](softtoken::Token& t) {
        t.apps[0].user_pin = softtoken::make_pin(all.substr(cut + 1), t.apps[0].user_pin.max_retries);
      },
      &left);
  return pin_code(r, left);
} KOVA_ENTRY_END(-1000)

#define NOT_OFFERED(name) \
  CARD_API int name(...) { return -1; }
NOT_OFFERED(HD_StoreCert)
NOT_OFFERED(Update_Binary)
NOT_OFFERED(HD_DeleteCert)
NOT_OFFERED(HD_ClearDir)
NOT_OFFERED(HD_WriteLableInfo)
NOT_OFFERED(HD_ReadLableInfo)
NOT_OFFERED(Read_Record)
NOT_OFFERED(Update_Record)
NOT_OFFERED(HD_WriteContainerInfoEx)
NOT_OFFERED(HD_WriteBinFileNoLen)
NOT_OFFERED(Create_File)
NOT_OFFERED(Write_Key)
NOT_OFFERED(HD_Application_Manager)

// What GP_IFD.dll reaches the card through.
CARD_API WORD kova_card_apdu(HANDLE h, const BYTE* cmd, int len, BYTE* resp, int* resp_len) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !cmd || !resp || !resp_len) return 0x6F00;
  return apdu(c, cmd, len, resp, resp_len);
} KOVA_ENTRY_END(0x6F00)

CARD_API int kova_card_descriptor(HANDLE h, char* text) try {
  kova::RecursiveMutexLock lock(mu());
  Card* c = card(h);
  if (!c || !text) return -1;
  const std::string hex = softtoken::to_hex(gpcard::descriptor(c->serial));
  for (size_t i = 0; i < hex.size(); ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  text[hex.size()] = 0;
  return 0;
} KOVA_ENTRY_END(-1)
