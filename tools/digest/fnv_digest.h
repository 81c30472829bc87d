// A running FNV-1a 64 hash over exact bytes: integers as 64-bit values,
// doubles as their bit patterns, strings with their length first, so that
// two answers hash alike only when every bit of them is alike (a -0.0
// against a 0.0, or one NaN against another, shows).

#ifndef VELTHARIX_FNV_DIGEST_H
#define VELTHARIX_FNV_DIGEST_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class FnvDigest {
public:
    void bytes(const void *data, std::size_t size) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; i++) {
            hash_ ^= p[i];
            hash_ *= 1099511628211ull;
        }
    }
    void integer(long long v) {
        const std::int64_t w = v;
        bytes(&w, sizeof w);
    }
    void real(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bytes(&bits, sizeof bits);
    }
    void text(const std::string &s) {
        integer(static_cast<long long>(s.size()));
        bytes(s.data(), s.size());
    }
    std::string hex() const {
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash_));
        return out;
    }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

#endif  // VELTHARIX_FNV_DIGEST_H
