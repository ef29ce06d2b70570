// SHA-256 of a byte string as 64 lowercase hex digits, for pinning the
// converter's output on the bundled samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string sha256_hex(const std::vector<std::uint8_t>& bytes);
