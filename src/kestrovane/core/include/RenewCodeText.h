// The texts of the renewal's step and result codes (AutoDelayMessageType) in
// the extension's and the update's progress dialogs and in the replies to the
// outside program: one table of both texts by code, one function that maps.
#pragma once

#include <string>

namespace kova {

enum class RenewKind { kExtension, kUpdate };

struct RenewCodeText {
  std::wstring text;
  // An extension failure that the online extension can still mend: its
  // dialog opens the online extension page when the user closes it.
  bool online = false;
};

// A code without a text of its kind reads as the kind's general failure.
RenewCodeText RenewText(int code, RenewKind kind);

// A text of conf\ExCfg.ini's section "RenewTips", where the authority's web
// site and telephone number are kept.
std::wstring RenewTipSetting(const wchar_t* key, const wchar_t* fallback);

}  // namespace kova
