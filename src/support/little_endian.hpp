// Little-endian bytes of data files, written and read field by field. The
// reader names its data in every error: `Error` is the exception type of
// the file's kind, built from the message.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha256.hpp"

namespace zuraru {

// Appends fields to a growing buffer with no padding, tags or lengths, so a reader must ask for
// the same fields in the same order. Checksum covers only what precedes it, so it belongs after
// the fields it is to protect.
class LittleEndianWriter {
 public:
  void U32(std::uint32_t v) {
    // 0x01020304 is stored as 04 03 02 01, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFFu));
  }
  void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
  // Values outside -128 to 127 wrap without an error: 200 is stored as 0xC8 and reads back as -56.
  void I8(int v) { bytes_.push_back(static_cast<std::byte>(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)))); }
  void I16(int v) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    bytes_.push_back(static_cast<std::byte>(u & 0xFFu));
    bytes_.push_back(static_cast<std::byte>(u >> 8));
  }
  void Bytes(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<std::byte>(p[i]));
  }
  void Digest(const Sha256Digest& digest) {
    for (std::uint8_t b : digest) bytes_.push_back(static_cast<std::byte>(b));
  }
  // The SHA-256 of everything written so far.
  void Checksum() { Digest(Sha256(bytes_)); }
  // Moves the buffer out, leaving the writer empty.
  std::vector<std::byte> Take() { return std::move(bytes_); }

 private:
  std::vector<std::byte> bytes_;
};

// Reads fields from the front of a span it does not own, so the bytes must outlive the reader.
// Each read checks the length first and throws Error when too few bytes are left; Starts and Magic
// return false instead.
template <typename Error>
class LittleEndianReader {
 public:
  // `failure` starts every message: "NAME is not ...: ".
  LittleEndianReader(std::span<const std::byte> bytes, std::string failure)
      : bytes_(bytes), failure_(std::move(failure)) {}
  std::uint32_t U32() {
    Need(4);
    std::uint32_t v = 0;
    // Goes from the last byte to the first, so that the first ends up lowest.
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(bytes_[at_ + i]);
    at_ += 4;
    return v;
  }
  float F32() { return std::bit_cast<float>(U32()); }
  int I8() {
    Need(1);
    return static_cast<std::int8_t>(std::to_integer<std::uint8_t>(bytes_[at_++]));
  }
  int I16() {
    Need(2);
    // The shift binds before the or: bytes FE FF give 0xFFFE, which the signed cast turns into -2.
    const auto u = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes_[at_]) |
                                              std::to_integer<unsigned>(bytes_[at_ + 1]) << 8);
    at_ += 2;
    return static_cast<std::int16_t>(u);
  }
  // Whether the bytes go on with `magic`, without reading it.
  bool Starts(const char (&magic)[4]) const {
    if (bytes_.size() - at_ < 4) return false;
    for (int i = 0; i < 4; ++i)
      if (std::to_integer<char>(bytes_[at_ + i]) != magic[i]) return false;
    return true;
  }
  // Moves on only after a match, so a caller can try another magic at the same place.
  bool Magic(const char (&magic)[4]) {
    if (!Starts(magic)) return false;
    at_ += 4;
    return true;
  }
  // Only reads the 32 bytes; comparing them with a computed digest is left to the caller.
  Sha256Digest Digest() {
    Need(32);
    Sha256Digest digest{};
    for (std::uint8_t& b : digest) b = std::to_integer<std::uint8_t>(bytes_[at_++]);
    return digest;
  }
  std::size_t left() const { return bytes_.size() - at_; }
  [[noreturn]] void Fail(const std::string& why) const { throw Error(failure_ + why); }
  void End() const {
    if (at_ != bytes_.size()) Fail(std::to_string(bytes_.size() - at_) + " bytes after the end");
  }

 private:
  void Need(std::size_t n) const {
    // at_ never passes the size, so this subtraction cannot wrap, whereas at_ + n could for a huge
    // n.
    if (bytes_.size() - at_ < n) Fail("it ends early, at byte " + std::to_string(bytes_.size()));
  }
  std::span<const std::byte> bytes_;
  std::string failure_;
  std::size_t at_ = 0;
};

}  // namespace zuraru
