// Private to the library: storage for points' coordinates, one point after
// the other, that is sized without writing its elements. Every user fills
// each coordinate at once; value-initialising them first would write the
// whole block an extra time (a million points in 3-D are 24 MB).

#ifndef VELTHARIX_COORD_ROWS_H
#define VELTHARIX_COORD_ROWS_H

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "veltharix.h"

namespace zel_geom {

// std::allocator, except that an element made without a value is left
// without one.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}

    template <class U>
    void construct(U *p) {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using CoordRows = std::vector<ZELcoord, UninitializedAllocator<ZELcoord>>;

}  // namespace zel_geom

#endif
