#include "Users404.h"

namespace kova {

std::vector<std::string> Parse404Users(const std::string& all) {
  std::vector<std::string> users;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    users.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return users;
}

std::string Users404Text(const std::vector<std::string>& users) {
  std::string text;
  for (const auto& u : users) text += u + "\r\n";
  return text;
}

bool Add404User(std::vector<std::string>& users, const std::string& name) {
  for (const auto& u : users)
    if (u == name) return false;
  users.push_back(name);
  return true;
}

}  // namespace kova
