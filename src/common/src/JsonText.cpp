#include "JsonText.h"

#include <memory>

namespace kova {
bool parse_json(const std::string& text, Json::Value* root, std::string* errors) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["stackLimit"] = kJsonMaxDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string found;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), root, &found);
  } catch (const std::exception& e) {
    // jsoncpp throws past its nesting limit.
    found = e.what();
    ok = false;
  }
  if (!ok) *root = Json::Value();
  if (errors) *errors = found;
  return ok;
}
}  // namespace kova
