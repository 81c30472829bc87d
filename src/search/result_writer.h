// Internal to the library: how the k-nearest drivers write their answers
// in the form the caller asked for (ZELresultForm), and why a thread keeps
// its answers back before writing them.
//
// The drivers answer in the tree's leaf order, so each answer's row lies
// anywhere in the results: written as soon as it is found, every answer
// waits for its own cache lines. A thread's searches therefore write into
// a stage, in search order, which is written to the rows in one go (at the
// end of each block of work, or when it is full), where the writes
// overlap.

#ifndef VELTHARIX_RESULT_WRITER_H
#define VELTHARIX_RESULT_WRITER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "search/metric.h"
#include "veltharix.h"
#include "work/block_runner.h"

namespace zel_engine {

// The result arrays of a job and their form: n rows of k slots.
class KnnWriter {
public:
    // unfilledDist: what a slot no point filled holds (the form's, or a
    // driver's cap).
    // metric: the distances' (checked by the caller), whose root a
    // Euclidean form reports.
    KnnWriter(const ZELresultForm &form, ZELdist unfilledDist, int k, std::size_t rows, ZELidxArray nnIdx,
              ZELdistArray dd, const ZELmetric &metric = ZELmetric())
        : columnMajor_(form.columnMajor),
          rowOfPoint_(form.rowOfPoint),
          indexBase_(form.indexBase),
          euclidean_(form.euclidean),
          unfilledIndex_(form.unfilledIndex),
          unfilledDist_(unfilledDist),
          k_(static_cast<std::size_t>(k)),
          rows_(rows),
          nnIdx_(nnIdx),
          dd_(dd),
          root_(zel_metric::dedicated(metric)) {}

    int k() const { return static_cast<int>(k_); }

    // One search's answer (k indices and squared distances, unfilled ones
    // NO_INDEX) to row's slots.
    void write(std::size_t row, const ZELidx *idx, const ZELdist *dist) const {
        for (std::size_t j = 0; j < k_; j++) {
            const std::size_t at = slot(row, j);
            if (idx[j] == NO_INDEX) {
                nnIdx_[at] = unfilledIndex_;
                dd_[at] = unfilledDist_;
            } else {
                nnIdx_[at] = (rowOfPoint_ != nullptr ? rowOfPoint_[idx[j]] : idx[j]) + indexBase_;
                dd_[at] = euclidean_ ? distance(dist[j]) : dist[j];
            }
        }
    }

    // Row `to` gets the answer already written to row `from`.
    void copyRow(std::size_t to, std::size_t from) const {
        for (std::size_t j = 0; j < k_; j++) {
            nnIdx_[slot(to, j)] = nnIdx_[slot(from, j)];
            dd_[slot(to, j)] = dd_[slot(from, j)];
        }
    }

private:
    std::size_t slot(std::size_t row, std::size_t j) const { return columnMajor_ ? row + j * rows_ : row * k_ + j; }

    // The distance itself from its powered form (only L2's is not the
    // distance: see search/metric.h).
    ZELdist distance(ZELdist d) const { return root_.kind == ZELmetricKind::L2 ? std::sqrt(d) : d; }

    const bool columnMajor_;
    const ZELidx *const rowOfPoint_;
    const ZELidx indexBase_;
    const bool euclidean_;
    const ZELidx unfilledIndex_;
    const ZELdist unfilledDist_;
    const std::size_t k_;
    const std::size_t rows_;
    ZELidxArray const nnIdx_;
    ZELdistArray const dd_;
    const ZELmetric root_;
};

// One thread's answers not yet written: each search writes into the next
// place (idx(), dist()), add() then names its row.
class StagedAnswers {
public:
    explicit StagedAnswers(const KnnWriter &writer)
        : writer_(writer),
          k_(static_cast<std::size_t>(writer.k())),
          capacity_(std::max<std::size_t>(
              1, std::min<std::size_t>(zel_work::kUnitsPerBlock, kStagedBytes / (k_ * (sizeof(ZELidx) + sizeof(ZELdist)))))),
          idx_(capacity_ * k_),
          dist_(capacity_ * k_) {
        rows_.reserve(capacity_);
    }

    ZELidx *idx() { return &idx_[rows_.size() * k_]; }
    ZELdist *dist() { return &dist_[rows_.size() * k_]; }
    // The answer just written into idx() and dist() is row's; written out
    // once the stage is full.
    void add(std::size_t row) {
        rows_.push_back(row);
        if (rows_.size() == capacity_) flush();
    }
    void flush() {
        for (std::size_t s = 0; s < rows_.size(); s++) writer_.write(rows_[s], &idx_[s * k_], &dist_[s * k_]);
        rows_.clear();
    }

private:
    // At most this much of a thread's answers is kept back.
    static constexpr std::size_t kStagedBytes = std::size_t(1) << 18;

    const KnnWriter &writer_;
    const std::size_t k_;
    const std::size_t capacity_;  // rows
    std::vector<std::size_t> rows_;
    std::vector<ZELidx> idx_;
    std::vector<ZELdist> dist_;
};

}  // namespace zel_engine

#endif
