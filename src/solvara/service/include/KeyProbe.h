// Reading the ID of each present key through the key-interface library that
// config\kovadll.xml names for its type.
#pragma once

#include <string>
#include <vector>

#include "KeyList.h"
#include "DeviceTables.h"

// The entries of `kovadll_path`, each marked found when a present device
// matched it, with the key ID or the reason it could not be read.
std::vector<KovaDllEntry> ProbeKovaDlls(const std::string& kovadll_path, const std::vector<UsbDevice>& devices);
// 1 with the key ID, or 0 with an error text.
int GetKOVADeviceInfo(const std::string& library, std::string* key_id, std::string* error);
