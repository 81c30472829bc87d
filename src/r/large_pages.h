// Large pages for the big blocks that the .Call routines fill or read out
// of order. The drivers answer their queries in the tree's leaf order, so
// each query's result slots (and, for nn_query, its coordinates) lie far
// from the previous one's: with small pages, on pages whose address
// translations are rarely cached. Asking for large pages where the system
// grants them on request (Linux) keeps the accesses from waiting on those
// translations; elsewhere, or when refused, nothing changes but the speed.

#ifndef VELTHARIX_R_LARGE_PAGES_H
#define VELTHARIX_R_LARGE_PAGES_H

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vx_r {

inline void preferLargePages(void *start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// Writes the block's pages once, in order, asking interrupted(data)
// between steps of 8 MiB. The searches write their results in the tree's
// leaf order, all over the block, so that the first few queries would
// otherwise fault in every page of it at once, between two of their
// interrupt checks: a quarter of a second for the 120 MB of 10^7 rows'
// nearest neighbours, on a busy machine here. The block's values are left
// unspecified. False when interrupted(data) said to stop.
inline bool faultIn(void *start, std::size_t bytes, bool (*interrupted)(void *), void *data) {
    const std::size_t page = 4096;
    const std::size_t step = std::size_t(8) << 20;
    char *block = static_cast<char *>(start);
    for (std::size_t from = 0; from < bytes; from += step) {
        const std::size_t to = bytes - from > step ? from + step : bytes;
        for (std::size_t at = from; at < to; at += page) block[at] = 0;
        if (to < bytes && interrupted(data)) return false;
    }
    return true;
}

}  // namespace vx_r

#endif
