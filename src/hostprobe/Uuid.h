// The machine UUID: 32 lower-case hexadecimal digits kept in uuid.config of
// the program folder; made, when that file is missing or not 32 characters
// long, as the MD5 of the first disk's serial number or of a fresh GUID.
#pragma once

#include <windows.h>

#include <string>

namespace Kova {

class CUUID {
 public:
  CUUID();
  // The identifier, made and saved when needed; empty when it cannot be made.
  std::string GetUUID();
  int LoadFromFile();
  bool IsValid(const std::string& text);
  void Generate();
  void SaveUUID();
  std::string ToString(const GUID& guid);

  bool isNew = false;

 private:
  std::string uuid_;
  GUID guid_{};
  std::wstring config_file_;
};

// The serial of the first of the physical drives 0 to 3 that answers ATA
// IDENTIFY DEVICE, as a text in `buffer` (zeroed by the caller, `size`
// bytes): 1 when one was found, else 0.
int GetPhysicalDriveSerial(char* buffer, size_t size);

}  // namespace Kova
