// Base64 of RFC 4648 (standard alphabet, "=" padding), always without line
// breaks.
//
// Two codecs: the plain functions, whose decoder stops quietly at the first
// "=" or character outside the alphabet, and Base64Stream, whose decoder is
// line oriented (the rules of OpenSSL's 1.0 EVP decoder: lines under 80
// characters, blocks of up to 64) and reports bad input through its results.
#pragma once

#include <cstddef>
#include <string>

// The 64 characters in alphabet order; a character's value is its position.
extern const std::string g_Base64Chars;

bool IsBase64(unsigned char c);
std::string Base64Encode(const unsigned char* bytes, size_t length);
std::string Base64Encode(const char* bytes, size_t length);
std::string Base64Decode(const char* text, size_t count);
std::string Base64Decode(const std::string& text);

class Base64Stream {
 public:
  Base64Stream();
  Base64Stream(const Base64Stream&) = delete;
  Base64Stream& operator=(const Base64Stream&) = delete;
  ~Base64Stream();

  void EncodeInit();
  void EncodeUpdate(const unsigned char* bytes, int length);
  std::string EncodeFinal();
  // Appends the text of `n` bytes; returns the number of characters appended.
  int EncodeBlock(const unsigned char* bytes, int n);
  std::string Encode(const unsigned char* bytes, int length);
  std::string Encode(const std::string& bytes);

  void DecodeInit();
  // 1: all taken, more may follow; 0: end of data reached or a block failed;
  // -1: a line of 80 characters or more.
  int DecodeUpdate(const char* chars, int count);
  // Three times the groups decoded, or -1 for a text that is not one valid
  // block (the bytes of the groups before a bad one stay appended).
  int DecodeBlock(const char* chars, int n);
  // The output; empty when the buffered rest is not a valid block.
  std::string DecodeFinal();
  // The bytes of a text that is one valid block, else the empty text.
  std::string Decode(const char* chars, int count);
  std::string Decode(const std::string& text);

  // The plain codec on strings, for callers that hold their data in one.
  std::string Base64Encode(const std::string& bytes);
  std::string Base64Decode(const std::string& text);

 private:
  struct Context;
  Context* ctx_ = nullptr;
  std::string out_;
};
