// Installs the Fire IE add-on (conf\firefox.xpi) into the user's default
// Firefox profile: the unpacked add-on folder, its record in the profile's
// extensions.json, and the rule file fireie\patterns.ini with the addresses
// of conf/fireieUrl.ini that must open in the Internet Explorer engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZipUnpacker.h"

class FirefoxAddonInstaller : public ZipReader {
 public:
  // The add-on's identifier (its folder below the extensions folder) and the
  // conflicting add-on that goes when this one is installed.
  static const wchar_t kAddonId[];
  static const wchar_t kConflictingId[];

  FirefoxAddonInstaller() = default;

  bool Install(const wchar_t* package);
  void LocateProfile();
  bool ProfilesIniExists();
  bool AddonFolderExists(const wchar_t* id);
  bool DeleteAddonFolder(const wchar_t* id);
  int RegisterAddon();
  // False when extensions.json was left as it was (missing, unreadable, no
  // JSON, no "addons", or it could not be replaced).
  bool UpdateExtensionsJson();
  int LoadIEModeRules();
  int WritePatterns();

  using Section = std::pair<std::string, std::vector<std::string>>;
  static void ReadIniSections(const wchar_t* path, std::vector<Section>* sections);
  bool HasIniLine(const std::string& line, const std::string& section) const;
  void WriteIniSections(const wchar_t* path) const;

  const std::wstring& ExtensionsFolder() const { return m_extensions; }
  const std::wstring& ProfileFolder() const { return m_profile; }

 private:
  std::wstring AppData() const;

  std::wstring m_extensions;
  std::wstring m_profile;
  std::vector<std::string> m_rules;
  std::vector<Section> m_sections;
};
