// The reader of conf\drivekeyConfig.xml into drive-key records.
#pragma once

#include <atlstr.h>

#include <vector>

#include "DriveKey.h"

class TiXmlElement;

// Number of records in the list afterwards; 0 on any failure.
int ReadDriveKeyConfig(std::vector<TAG_KEY_DRV_INFO>* list, CString path);
inline int ReadDriveKeyConfig(CString path, std::vector<TAG_KEY_DRV_INFO>* list) {
  return ReadDriveKeyConfig(list, path);
}
// 1 when an element named `name` (case-sensitive) is `element` or below it, depth first.
int FindXmlNode(TiXmlElement* element, CString name, TiXmlElement** found);
// 0, 0xE0010025 (no memory) or 0xE0010026 (conversion failed); the caller frees *out.
int WideToAnsiAlloc(const wchar_t* text, char** out);
