// The emulated card: a software key (USB ids 1677:0107) seen through the
// card's file system. Container directories 0xADF1.. hold one certificate
// each: for every container of the key, its signing then its encryption
// certificate, at most four in all. In a directory, EF 0x001A is the 6-byte
// container record (byte 4: 0x01 signing, 0x10 encryption certificate) and
// EF 0x0002 the 2-byte length and the DER certificate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gpcard {
constexpr std::uint16_t kVid = 0x1677, kPid = 0x0107;
constexpr std::uint16_t kSw_OK = 0x9000, kSw_NotFound = 0x6A82, kSw_WrongP1P2 = 0x6B00, kSw_NoIns = 0x6D00,
                        kSw_AuthFailed = 0x6300, kSw_NoChallenge = 0x6985, kSw_WrongLength = 0x6700;

struct CardFile {
  std::string record;  // 6 bytes
  std::string cert;    // length and DER
};

struct Card {
  std::uint32_t magic = 0x48444344;
  std::string serial;
  int selected_df = -1;  // -1: the master file
  int selected_ef = 0;   // 0: none, else the file id
  std::string challenge;
  std::string pending;  // response bytes waiting for GET RESPONSE
};

// Present cards in order (the device numbers of HD_Open).
std::vector<std::string> present_cards();
std::vector<CardFile> card_files(const std::string& serial);
std::string descriptor(const std::string& serial);  // 16 bytes
std::string bcd_serial(const std::string& serial);   // 8 bytes
// The external-authentication keys: HKLM\\SOFTWARE\\KOVA\\HSIC_QN_C020_API, MFSeed and DFKey (hex).
bool auth_keys(std::string* mf_seed, std::string* df_key);
std::string mf_key(const std::string& seed, const std::string& descriptor);
std::string des_ecb(const std::string& key8, const std::string& block8);
}  // namespace gpcard
