// Internal to the library: running out of memory in get_NN's job, said with
// how much the failing step asked for and what for. It is a std::bad_alloc,
// so callers that only know the standard one still catch it.

#ifndef VELTHARIX_ALLOCATION_FAILURE_H
#define VELTHARIX_ALLOCATION_FAILURE_H

#include <cstdarg>
#include <cstdio>
#include <new>

namespace zel_host {

class AllocationFailure : public std::bad_alloc {
public:
    // "could not allocate <bytes, readable> for <purpose>", the purpose
    // printf-formatted.
    [[gnu::format(printf, 3, 4)]] AllocationFailure(double bytes, const char *purpose, ...) {
        char size[32];
        if (bytes >= 1e9)
            std::snprintf(size, sizeof size, "%.1f GB", bytes / 1e9);
        else if (bytes >= 1e6)
            std::snprintf(size, sizeof size, "%.1f MB", bytes / 1e6);
        else if (bytes >= 1e3)
            std::snprintf(size, sizeof size, "%.1f kB", bytes / 1e3);
        else
            std::snprintf(size, sizeof size, "%.0f bytes", bytes);
        const int used = std::snprintf(message_, sizeof message_, "could not allocate %s for ", size);
        va_list args;
        va_start(args, purpose);
        std::vsnprintf(message_ + used, sizeof message_ - used, purpose, args);
        va_end(args);
    }
    const char *what() const noexcept override { return message_; }

private:
    char message_[256];
};

}  // namespace zel_host

#endif
