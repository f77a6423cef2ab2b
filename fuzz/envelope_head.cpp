// CipherDesk's reading of an envelope file: the magic, the header's length
// and text, its members and the file type it names. The machine has no
// certificate, so decryption ends at the certificate choice.
#include <windows.h>

#include <memory>

#include "CryptFile.h"
#include "FileHead.h"
#include "fuzz_support.h"
#include "host/ui.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A dialog that opens (the certificate choice) is closed at once, as by a
  // user who cancels.
  auto answers = std::make_shared<host::ui::ScriptedResponder>();
  answers->add_rule(L"always any * => close");
  host::ui::set_responder(answers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = kova_fuzz::windows_path(kova_fuzz::root() + "/in.kova");
  kova_fuzz::put_file("in.kova", data, size);
  CDecryptor d;
  d.Decrypt(path, true);
  host::ui::clear_history();
  // The header text alone, as the reader splits it.
  cipherdesk::FileHeadInfo info;
  const std::string text(reinterpret_cast<const char*>(data), size);
  info.FromText(text);
  for (const auto& item : info.items) cipherdesk::GetHeadValue(text, item.first);
  cipherdesk::IsPlainFileType(info.Get("OldFileType"));
  cipherdesk::IsExecutableFileType(info.Get("OldFileType"));
  if (size >= 4) cipherdesk::ReadLE32(data);
  return 0;
}
