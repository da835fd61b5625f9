/*
 * Builds the converter's rows for one typed number: numfmt parses it, a byte width is chosen, and
 * the value is listed as hex, decimal, signed readings, binary, octal, characters and memory
 * bytes.
 */
#include "base/numconv.h"

#include "base/l10n.h"
#include "base/numfmt.h"

#include <cinttypes>
#include <cstdio>

namespace numconv {

std::vector<Row> rows(const std::string& text, bool* valid)
{
    uint64_t v = 0;
    int bytes = 0;
    *valid = numfmt::parse(text, &v, &bytes);
    if (!*valid)
        return {};
    // A width implied by the notation wins, else the smallest of 1, 2, 4 or 8 bytes holding the
    // value: 0x1234 gives 2.
    int n = bytes > 0 ? bytes : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;

    std::vector<Row> out;
    out.push_back({ L10n::tr("conv.hex"), numfmt::hex(v, n), true });
    out.push_back({ L10n::tr("conv.dec"), std::to_string(v), true });
    // Signed rows only from width n up: 0xFF reads -1 as 8-bit, 255 wider.
    for (int w : { 1, 2, 4, 8 })
        if (w >= n)
            out.push_back({ L10n::tr("conv.signed") + " " + L10n::tr("conv.bit", 8 * w),
                            std::to_string(numfmt::sign(v, w)), false });
    out.push_back({ L10n::tr("conv.bin"), numfmt::bin(v, 8 * n), false });
    char oct[32];
    snprintf(oct, sizeof oct, "0o%" PRIo64, v);
    out.push_back({ L10n::tr("conv.oct"), oct, false });
    std::string chars = numfmt::chars(v, n);
    if (!chars.empty())
        out.push_back({ L10n::tr("conv.chars"), "'" + chars + "'", false });
    std::string mem;
    // Lowest byte first, as stored in memory: 0x1234 gives "34 12".
    for (int i = 0; i < n; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02X", unsigned(v >> (8 * i)) & 0xFF);
        mem += (i ? " " : "") + std::string(b);
    }
    out.push_back({ L10n::tr("conv.memory"), mem, false });
    return out;
}

} // namespace numconv
