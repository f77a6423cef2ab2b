// What the renewal flows decide, apart from the window that shows their
// dialogs, the threads that run them and the servers they ask: the
// certificate of the key that is renewed, what the certificate check offers,
// the kind of update RenewAgent runs with its login code and address, and why
// an outside program's request is refused. Each takes what it decides on as
// parameters, so that its cases run without a window or a module.
#pragma once

#include <atlstr.h>
#include <atltime.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "UrlService.h"
#include "tagCertInfo.h"

namespace kova {

// --- the certificate a renewal works on ---

enum class KeyCertPick {
  kTaken,
  kNoCertificate,      // the key lists none
  kNotOneCertificate,  // certificates of more than one user, or more than three
  kNoKeyType,          // the certificate taken carries no device id
};

struct KeyCertChoice {
  KeyCertPick pick = KeyCertPick::kNoCertificate;
  size_t index = 0;  // into the list, when taken
};

// The key's one certificate: one alone, a pair of one name, or three of one
// base name (the one carrying 2.5.4.1111, else the second).
KeyCertChoice PickKeyCert(const std::vector<tagCertInfo>& list);

// A certificate name up to its first "(": "澜州测试(签名)" -> "澜州测试".
CString BaseCertName(const CString& name);

// --- the certificate check ---

// The check compares a certificate's tax data with the bureau's only at a
// key's arrival (mode 0), for a certificate of a tax bureau that carries the
// 20 characters of a registration number.
bool CheckComparesTaxData(int mode, const tagCertInfo& cert, bool tax_bureau_ou);

// A login code the bureau knows that is not the certificate's: an update is due.
bool TaxDataDiffers(const std::wstring& bureau_code, const CString& member);

// Whole days until `not_after`; an end passed by less than a day counts -1.
int DaysToExpiry(const ATL::CTime& not_after, const ATL::CTime& now);

// The question that offers the extension with `days` left; empty when more
// than 90 days are left and none is offered.
std::wstring ExtensionPrompt(int days);

// --- the update ---

// A caller that brings the login code of a tax-data mismatch needs no look-up.
bool UpdateLooksUpLoginCode(int type, const std::string& login_code);

struct UpdateKind {
  int type = 0;  // AutoDelayOprType
  std::string login_code;
};

// The kind and login code RenewAgent is given. `bureau_code` is what the
// look-up found (empty when it found nothing or did not run); `listed_404`
// whether the certificate's name is on the 404-user list, which wins.
UpdateKind ChooseUpdateKind(int type, const std::string& login_code, const std::string& bureau_code,
                            const tagCertInfo& cert, bool listed_404);

// The regional (Kunshan social-insurance) update's login code: the user
// list's code that the certificate carries in 2.5.4.1111 (8 characters) or
// the list's code of its name; `refusal` is the text the user is shown
// instead when there is none, empty when `code` holds it.
struct KsLoginCode {
  std::string code;
  std::wstring refusal;
};
KsLoginCode ChooseKsLoginCode(const tagCertInfo& cert, const std::map<std::string, std::string>& ks_users);

struct ServerAddress {
  std::string address, port;
};

// A service's URL on `server`: a "local" service's as written, none without
// a server address.
std::string ServiceUrlOn(const UrlServiceInfo& service, const ServerAddress& server);

// The registration server's address of an update ("CertUpdate"; none without
// the service). A 404 user's goes to the update server (its port 8186 unless
// given) and skips the verification; any other takes the service's extra text.
std::string CertUpdateUrl(const UrlServiceInfo* service, bool listed_404, const ServerAddress& current,
                          const ServerAddress& update_server);

// A service's URL on the current server followed by its extra text.
std::string UrlWithExtra(const UrlServiceInfo* service, const ServerAddress& current);

// --- an outside program's extension ("cadelay") and update ("caupdate") ---

// The codes the outside program is refused with.
enum class OutsideRefusal : int {
  kNone = 0,
  kNoCertificate = -20001,
  kSerialNotOnKey = -20002,
  kNotOneCertificate = -20003,
  kNoKeyType = -20004,
  kNoKeyControl = -20005,
  kNoSerial = -20006,
  kNoEndDate = -20007,
  kNoRenewAgent = -20008,
  kBusy = -20009,
  kBadEndDate = -20010,
  kReplugFirst = -20012,
};

// The refusal as the reply carries it ("-20009").
std::string OutsideRefusalCode(OutsideRefusal refusal);
// The log line of a refusal.
const wchar_t* OutsideRefusalLog(OutsideRefusal refusal);

struct OutsideRequest {
  bool update = false;   // "caupdate"; else "cadelay", which names an end date
  std::string serial;    // "serialnumber"
  std::string end_date;  // "enddate", yyyymmdd
  bool renewed_since_plug = false;
  bool busy = false;  // a renewal of either kind runs
};

struct OutsideCheck {
  OutsideRefusal refusal = OutsideRefusal::kNone;
  ATL::CTime end;  // the extension's new end, when not refused
};

// The request's own checks, before the key's certificates are read.
OutsideCheck CheckOutsideRequest(const OutsideRequest& request);

// The key's certificate for the request: picked as for the program's own
// renewals, and the whole serial number of one of the key's certificates.
OutsideRefusal PickOutsideCert(const std::vector<tagCertInfo>& list, const std::string& serial, size_t* index);

// "yyyymmdd" of a day of the calendar from 1970 on, as local midnight.
bool ParseEndDate(const std::string& text, ATL::CTime* out);

}  // namespace kova
