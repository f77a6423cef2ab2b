// What the control shows the user: the PIN dialog, the certificate choice
// and its error message box. All are modal on the calling thread.
#pragma once

#include <string>
#include <vector>

namespace vomex {

// Control ids of the dialogs, for scripts and tests.
enum DialogIds {
  IDC_PROMPT = 1000,
  IDC_PIN = 1001,
  IDC_PIN_MESSAGE = 1002,
  IDC_CERT_NAME = 1003,
  IDC_FIRST_CERT = 1100,
};

// A buffer for a PIN: fixed, wiped when it goes.
struct PinBuffer {
  char text[64] = {};
  ~PinBuffer();
};

// The user PIN for the key holding `cert_name`'s certificate; `message` (the
// remaining tries after a wrong PIN) is shown above the edit. False when the
// user cancelled.
bool ask_pin(const std::wstring& cert_name, const std::wstring& message, PinBuffer* pin);

// The index of the certificate the user chose among these subjects; -1 when
// the user cancelled.
int choose_cert(const std::vector<std::wstring>& subjects);

void show_error(const std::wstring& text);

}  // namespace vomex
