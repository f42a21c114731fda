// SHA-256 against digests from another implementation, at the lengths
// where the padding takes one block or two.
#include "support/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuraru {
namespace {

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    // High four bits first, so 0xe3 becomes "e3"; the lowercase digits must match the expected
    // strings exactly.
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

TEST(Sha256, MatchesKnownDigestsAtEveryPaddingCase) {
  struct Case {
    std::size_t length;
    const char* digest;
  };
  // Padding adds a 0x80 byte and an 8-byte length: 55 + 9 fills one 64-byte block, 56 spills into
  // a second, and 119 fills two exactly.
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "ce562c676ea7aba9812f54db146b0096011bf3e423edfb0a6f8fb2b02674a801"},
      {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {1000, "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78"},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> bytes(c.length);
    // The digests above hold only for this sequence: 1, 8, 15 and so on, repeating after 256
    // bytes, so neighbouring blocks differ.
    for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<std::byte>((i * 7 + 1) % 256);
    EXPECT_EQ(Hex(Sha256(bytes)), c.digest) << c.length << " bytes";
  }
  const std::string abc = "abc";
  // The span covers the string's three characters without the terminating null, which would change
  // the digest.
  EXPECT_EQ(Hex(Sha256(std::as_bytes(std::span(abc)))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zuraru
