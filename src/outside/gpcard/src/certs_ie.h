// What the CIDC middleware keeps for a registered card: the card's
// certificates in the user's "MY" store, linked to the CIDC provider, and one
// entry per registered container under the provider's key
// HKCU\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<provider>\<serial>_<container>,
// whose value "Serial" names the card.
#pragma once

#include <string>

namespace gpcard {
extern const char kCidcCfca[];  // "CIDC Cryptographic Service Provider For CFCA v1.0"
extern const char kCidcJit[];   // "CIDC Cryptographic Service Provider For JIT v1.0"
// The card serial a reader name ("GP HD Reader <serial>") or a device
// interface name (\\?\usb#vid_1677&pid_0107#<serial>#{...}) names; empty when none.
std::string serial_of(const std::string& name);
// The present card of that serial (letter case aside); empty when none is plugged.
std::string present_serial(const std::string& serial);
inline std::string reader_name(const std::string& serial) { return "GP HD Reader " + serial; }
// The serial of a known card (letter case aside, as device paths may differ in it); empty when none.
std::string known_serial(const std::string& serial);
}  // namespace gpcard
