/*
 * Seals a byte string with libsodium's XChaCha20-Poly1305 and opens it again. encrypt gets a nonce
 * from make_nonce and the key from derive_key, then puts the header (magic, version byte, nonce,
 * tag) in front of the ciphertext. decrypt checks that header, derives the same key and verifies
 * the detached tag before it hands any text out. Both wipe the key once the cipher call returns,
 * and decrypt also wipes its scratch buffer.
 */
#include "base/save_crypt.h"

#include <sodium.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace crypto {

namespace {

// libsodium must be initialised once before its random source is used;
// sodium_init itself is safe to call from several threads.
bool sodium_ready()
{
    // The static keeps the first outcome, so a failed init is never retried and every later
    // make_nonce returns false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

uint64_t steady_ticks()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds as one count: 2 s and 5 ns give 2000000005. Only its low eight bytes are used,
    // in the nonce.
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

} // namespace

void derive_key(uint8_t* key)
{
    static const uint8_t kSeeds[32] = {
        0x5c, 0x1e, 0x9a, 0x07, 0xd3, 0xb2, 0x4f, 0x68, 0xa0, 0xe1, 0x7c, 0x93, 0xb5, 0xd2, 0x48, 0x6f,
        0x0c, 0x3a, 0x9e, 0x71, 0xd5, 0x4b, 0x28, 0xf6, 0x9e, 0x07, 0xc1, 0xa3, 0xd5, 0xb2, 0xf8, 0x04,
    };
    static const char kTag[16] = { 'r', 'v', 'P', 'l', 'u', 'm', 'e', 'B', 'u', 'i', 'l', 'd', 'e', 'r', '/', '3' };

    sodium_ready();
    uint8_t material[48];
    memcpy(material, kSeeds, 32);
    memcpy(material + 32, kTag, 16);
    // Unkeyed BLAKE2b over the 32 seed bytes followed by the 16 tag bytes, giving kKeySize bytes.
    // The same input always gives the same key, so decrypt gets the key that encrypt used.
    crypto_generichash(key, kKeySize, material, sizeof material, nullptr, 0);
    sodium_memzero(material, sizeof material);
}

bool make_nonce(uint8_t* nonce)
{
    if (!sodium_ready())
        return false;
    // Six little-endian 32-bit words from the system's random source, with
    // the monotonic clock mixed into the first eight bytes.
    for (int i = 0; i < 6; ++i) {
        uint32_t word = randombytes_random();
        for (int b = 0; b < 4; ++b)
            nonce[i * 4 + b] = uint8_t(word >> (8 * b));
    }
    uint64_t ticks = steady_ticks();
    // The tick count is XORed into bytes 0 to 7 only; bytes 8 to 23 stay as drawn.
    for (int b = 0; b < 8; ++b)
        nonce[b] ^= uint8_t(ticks >> (8 * b));
    return true;
}

std::string encrypt(const std::string& plain)
{
    uint8_t key[kKeySize];
    uint8_t nonce[kNonceSize];
    uint8_t tag[kTagSize];
    if (!make_nonce(nonce))
        return {};
    derive_key(key);

    // Detached mode makes the ciphertext as long as the text, so a 10-byte input gives a 45 + 10 =
    // 55-byte blob.
    std::string out(kHeaderSize + plain.size(), '\0');
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize;
    unsigned long long tag_len = 0;
    // No associated data is passed, so the tag covers only the ciphertext; magic and version are
    // only compared by decrypt.
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        cipher, tag, &tag_len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        nullptr, 0, nullptr, nonce, key);
    sodium_memzero(key, sizeof key);

    // Offsets: magic 0..3, version 4, nonce 5..28, tag 29..44, ciphertext from 45.
    memcpy(out.data(), kMagic, kMagicSize);
    out[kMagicSize] = char(kVersion);
    memcpy(out.data() + kMagicSize + 1, nonce, kNonceSize);
    memcpy(out.data() + kMagicSize + 1 + kNonceSize, tag, kTagSize);
    return out;
}

ReadResult decrypt(const std::string& sealed, std::string* plain)
{
    if (plain)
        plain->clear();
    if (sealed.empty())
        return ReadResult::NotFound;
    if (sealed.size() < kHeaderSize || memcmp(sealed.data(), kMagic, kMagicSize) != 0
        || uint8_t(sealed[kMagicSize]) != kVersion)
        return ReadResult::Tampered;

    uint8_t key[kKeySize];
    derive_key(key);
    size_t n = sealed.size() - kHeaderSize;
    const auto* base = reinterpret_cast<const unsigned char*>(sealed.data());
    // At least one byte, so data() points at real storage even for a bare 45-byte header with
    // empty text.
    std::vector<unsigned char> buf(n ? n : 1);
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        buf.data(), nullptr, base + kHeaderSize, n, base + kMagicSize + 1 + kNonceSize,
        nullptr, 0, base + kMagicSize + 1, key);
    sodium_memzero(key, sizeof key);

    ReadResult result = ReadResult::Tampered;
    if (rc == 0) {
        if (plain)
            plain->assign(reinterpret_cast<const char*>(buf.data()), n);
        result = ReadResult::Ok;
    }
    // The scratch plaintext is wiped whether or not the tag matched.
    sodium_memzero(buf.data(), buf.size());
    return result;
}

bool looks_sealed(const std::string& data)
{
    // A blob with another version byte still passes here, while decrypt rejects it.
    return data.size() >= kHeaderSize && memcmp(data.data(), kMagic, kMagicSize) == 0;
}

} // namespace crypto
