#pragma once
// Reading numbers in every NASM notation and showing values several ways.
#include <cstddef>
#include <cstdint>
#include <string>

namespace numfmt {

bool parse(const std::string& text, uint64_t* value, int* bytes);
// parse, telling apart a number whose value needs more than 64 bits: one
// parse takes as all ones (Saturated: 20 nines) and one it refuses
// (TooLarge: seventeen significant hexadecimal digits, nine characters).
enum class Read { Number, Saturated, TooLarge, NoNumber };
Read read(const std::string& text, uint64_t* value, int* bytes);
std::string hex(uint64_t v, int bytes);
// Upper-case hexadecimal without a marker, at least `digits` long ("1F",
// "001F").
std::string hex_digits(uint64_t v, int digits = 0);
// A value in a note: "0x3C" with its marker, a single digit as itself, so no
// hexadecimal figure can be read as decimal.
std::string note_hex(uint64_t v);
std::string bin(uint64_t v, int bits);
std::string chars(uint64_t v, int bytes);
int64_t sign(uint64_t v, int bytes);
std::string tip(uint64_t v, int bytes);
// The value of one hexadecimal digit, -1 for any other character.
int hex_digit(char c);

// The value of `n` (at most 8) bytes in little-endian order.
inline uint64_t le_value(const uint8_t* bytes, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    return v;
}

} // namespace numfmt
