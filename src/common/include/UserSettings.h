// The main program's settings record: stored raw, byte for byte, as the
// 1368-byte "user.dat" beside the program, which Warden reads too. The record
// is its own file image, so every field sits at the offset the file gives it.
//
// The user-interface thread owns the record, except two bytes: the server
// thread marks the server check (1316) and the client report thread reads and
// clears the new-client mark (1317). Those two are reached only through their
// accessors, which hold the records' lock; copying, loading and saving a
// record hold it too, so a save never reads a byte that another thread writes.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
class UserSettings {
 public:
  static constexpr size_t kFileSize = 1368;

  UserSettings();
  UserSettings(const UserSettings& other) { Assign(other); }
  UserSettings& operator=(const UserSettings& other) { return Assign(other); }

  void SetDefaults();
  // Copies every listed field; texts are cut to their field and terminated.
  UserSettings& Assign(const UserSettings& other);
  // A missing or unreadable file leaves the record as it is; a shorter file
  // replaces only the bytes it has.
  void Load();
  void Save();

  void MarkServerChecked();
  bool ServerChecked() const;
  void SetNewClientId(bool is_new);
  bool NewClientId() const;

  unsigned char autoUsbInsertStart;  // 0
  unsigned char autoStart;           // 1
  unsigned char newsLink;            // 2
  char serverAddr[256];              // 3
  char serverPort[10];               // 259
  unsigned char keyIn;               // 269
  unsigned char keyOut;              // 270
  unsigned char keyNews;             // 271
  unsigned char updateMode;          // 272
  unsigned char reserved273;
  unsigned char reserved274;
  unsigned char reserved275[2];
  char reservedText1[256];  // 277
  char reservedText2[256];  // 533
  char reservedText3[256];  // 789
  char reservedText4[256];  // 1045
  unsigned char align1301[3];
  int32_t reserved1304;      // 1304
  unsigned char chkNews;     // 1308
  unsigned char chkCert;     // 1309
  unsigned char chkDriver;   // 1310
  unsigned char chkControl;  // 1311
  unsigned char reserved1312;
  unsigned char chkService;  // 1313
  unsigned char reserved1314;
  unsigned char reserved1315;
  unsigned char serverChecked;  // 1316
  unsigned char newClientId;    // 1317
  unsigned char align1318[2];
  int64_t lastCertCheck;     // 1320
  int64_t reservedTime;      // 1328
  int64_t lastDriverCheck;   // 1336
  int64_t lastControlCheck;  // 1344
  int64_t lastIeCheck;       // 1352
  int64_t lastFullCheck;     // 1360
};
#pragma pack(pop)

static_assert(sizeof(UserSettings) == UserSettings::kFileSize, "user.dat is 1368 bytes");
static_assert(offsetof(UserSettings, serverPort) == 259 && offsetof(UserSettings, reserved1304) == 1304 &&
                  offsetof(UserSettings, serverChecked) == 1316 && offsetof(UserSettings, lastFullCheck) == 1360,
              "the record is the file's image");
