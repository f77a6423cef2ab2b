// Scrambled configuration files: the installed twin of a plain XML, INI,
// data or batch file, byte n being the scrambled form of byte n of the plain
// file, under a changed extension ("xml" -> "dax", "ini" -> "dai", "dat" ->
// "dal", "bat" -> "dab"). A reader never descrambles in memory: it writes a
// plain copy into the temporary folder and hands that path to its XML or INI
// reader. Paths are ANSI (GBK) texts.
#pragma once

#include <string>

struct ScrambledExt {
  const char* plain;
  const char* scrambled;
};
// Searched in this order; extensions without the dot, compared exactly.
inline constexpr ScrambledExt g_ScrambledExtMap[] = {
    {"xml", "dax"},
    {"ini", "dai"},
    {"dat", "dal"},
    {"bat", "dab"},
};

// The scrambling of the installation's files adds this byte (modulo 256) to
// every plain byte; it is part of the file format and must not change.
inline constexpr unsigned char kScrambleConstant = 0x5B;

unsigned char DescrambleByte(unsigned char b);
// The inverse, for the build and the tests that make scrambled files.
unsigned char ScrambleByte(unsigned char b);

// Writes the plain form of `scrambled` to `plain` (replacing it); false when
// the scrambled file is missing or unreadable or the plain file cannot be written.
bool DescrambleCfgFile(const std::string& scrambled, const std::string& plain);

// The path of a new plain copy in the temporary folder (a GUID name with the
// plain extension), or the empty text when no copy was made: no dot, an
// extension the table does not hold, a missing or unreadable file, a
// temporary folder that cannot be written.
std::string MakePlainTempCopy(const std::string& scrambled);

// A plain copy that lives as long as this object: it is removed once the
// caller has parsed it, so the plain text does not stay in the temporary folder.
class PlainTempCopy {
 public:
  explicit PlainTempCopy(const std::string& scrambled);
  PlainTempCopy(const PlainTempCopy&) = delete;
  PlainTempCopy& operator=(const PlainTempCopy&) = delete;
  ~PlainTempCopy();
  // Empty when no copy was made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
