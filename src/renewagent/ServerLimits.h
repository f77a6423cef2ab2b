// What the registration server and the tax service may take of a renewal:
// the renewal waits on them with its progress dialog open, so a server that
// stalls or floods ends the exchange instead of holding it.
#pragma once

#include "HttpClient.h"

namespace renewagent {
// The largest reply either server gives is a few kilobytes: the RA's two
// certificates and an encryption key pair in Base64, or a taxpayer record.
constexpr unsigned long long kMaxRaReplyBytes = 1ull << 20;
constexpr unsigned long long kMaxTaxReplyBytes = 1ull << 20;
// Program time: the RA issues the certificates before it answers.
constexpr unsigned long kRaReceiveMs = 60000;
constexpr unsigned long kRaWholeMs = 600000;
constexpr unsigned long kTaxReceiveMs = 30000;
constexpr unsigned long kTaxWholeMs = 60000;

inline void LimitForRa(HttpClient& http) {
  http.max_body = kMaxRaReplyBytes;
  http.receive_ms = kRaReceiveMs;
  http.whole_ms = kRaWholeMs;
}

inline void LimitForTax(HttpClient& http) {
  http.max_body = kMaxTaxReplyBytes;
  http.receive_ms = kTaxReceiveMs;
  http.whole_ms = kTaxWholeMs;
}
}  // namespace renewagent
