// The R-callable entry points: every argument is a pointer into an R
// vector, and results are written into the vectors passed in.

#include <cmath>
#include <cstddef>
#include <vector>

#include "host/neighbour_job.h"
#include "veltharix.h"

namespace {

// Number of coordinate columns the mask selects: entries equal to 1 among
// the first ncol - 1 (the last column is never a coordinate).
int selectedColumns(const int *mask, int ncol) {
    int count = 0;
    for (int i = 0; i < ncol - 1; i++)
        if (mask[i] == 1) count++;
    return count;
}

// Refuses calls whose sizes disagree, before anything is read or written.
bool acceptableCall(const int *mask, int dim, int k, int ncol, int nrow) {
    if (ncol < 1) {
        zelError("get_NN: ncol must be at least 1; nothing written", ERR_WARNING);
        return false;
    }
    if (nrow < 0) {
        zelError("get_NN: nrow must not be negative; nothing written", ERR_WARNING);
        return false;
    }
    if (k < 1) {
        zelError("get_NN: k must be at least 1; nothing written", ERR_WARNING);
        return false;
    }
    if (dim != selectedColumns(mask, ncol)) {
        zelError("get_NN: dim differs from the number of mask entries equal to 1; nothing written",
                 ERR_WARNING);
        return false;
    }
    return true;
}

}  // namespace

namespace zel_host {

bool getNN(double *data, int *mask, int *dimPtr, int *kPtr, int *ncolPtr, int *nrowPtr, int *nnIndex,
           double *nnDist, bool (*interrupted)(void *), void *interruptData, void (*searching)(void *)) {
    const int ncol = *ncolPtr;
    const int nrow = *nrowPtr;
    const int k = *kPtr;
    const int dim = *dimPtr;
    if (!acceptableCall(mask, dim, k, ncol, nrow)) return true;
    if (nrow == 0) return true;
    // The first search would report it, but only after the points and the
    // k-entry work arrays were made: refused before anything is allocated.
    if (k > nrow) zelError("Requesting more near neighbors than data points", ERR_FATAL);
    const std::size_t rows = static_cast<std::size_t>(nrow);
    const std::size_t width = static_cast<std::size_t>(k);

    if (dim == 0) {
        // Without coordinates every row is at distance 0 from every other,
        // and rows at distance 0 are never neighbours.
        for (std::size_t s = 0; s < rows * width; s++) {
            nnIndex[s] = NO_INDEX + 1;
            nnDist[s] = std::sqrt(FAR_DISTANCE);
        }
        return true;
    }

    // The selected columns in matrix order, read in place.
    std::vector<const double *> columns;
    columns.reserve(static_cast<std::size_t>(dim));
    for (int i = 0; i < ncol - 1; i++)
        if (mask[i] == 1) columns.push_back(data + static_cast<std::size_t>(i) * rows);
    NeighbourJob job(columns.data(), dim, nrow);
    if (!job.build(NeighbourJob::TreeConfig(), interrupted, interruptData)) return false;
    if (searching != nullptr) searching(interruptData);
    return job.query(k, nnIndex, nnDist, interrupted, interruptData);
}

}  // namespace zel_host

extern "C" void get_NN(double *data, int *mask, int *dimPtr, int *kPtr, int *ncolPtr, int *nrowPtr,
                       int *nnIndex, double *nnDist) {
    zel_host::getNN(data, mask, dimPtr, kPtr, ncolPtr, nrowPtr, nnIndex, nnDist, nullptr, nullptr);
}

// A value has 32 bits; a wider request would only repeat them, and a caller
// asking for more than it can hold has most likely mistaken the argument
// (the bits vector is as long as nbits says): refused before writing.
extern "C" void createBinary(int *value, int *nbits, int *bits) {
    const unsigned int v = static_cast<unsigned int>(*value);
    const int n = *nbits;
    if (n > 32) {
        zelError("createBinary: nbits must be at most 32; nothing written", ERR_WARNING);
        return;
    }
    for (int j = 0; j < n; j++) bits[n - 1 - j] = static_cast<int>((v >> j) & 1u);
}
