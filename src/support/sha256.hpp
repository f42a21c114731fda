// SHA-256 (FIPS 180-4): what ties rejection data to the model it was made
// for, and what tells a damaged rejection file from a sound one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zuraru {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::byte> bytes);

// The first 12 hex digits of `digest`: enough for a user to tell two files
// apart in a message.
std::string HexStart(const Sha256Digest& digest);

}  // namespace zuraru
