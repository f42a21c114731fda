// SHA-256 (FIPS 180-4): what ties rejection data to the model it was made
// for, and what tells a damaged rejection file from a sound one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zuraru {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::byte> bytes);

}  // namespace zuraru
