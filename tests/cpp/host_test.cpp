// The R entry points called directly: get_NN's marshalling of the matrix and
// mask, its result layout and conventions, the calls it refuses, and
// createBinary's bit order.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

// The distance expected in an unfilled slot. Results are roots of squared distances, so the
// squared cap appears as its root, and taking it with the same function allows exact comparison.
const double kFarRoot = std::sqrt(FAR_DISTANCE);

// One get_NN call on a column-major matrix with outputs pre-filled with
// sentinels, so that untouched slots show.
struct NNCall {
    std::vector<double> data;  // column-major, nrow x ncol
    std::vector<int> mask;
    // All four are passed by address to get_NN. The constructor derives dim from the mask; a test
    // may alter it afterwards to provoke a refusal.
    int dim, k, ncol, nrow;
    // Results lie row after row, k slots each, unlike the column-major input. Row numbers start at
    // 1, which leaves 0 to mark an unfilled slot.
    std::vector<int> index;
    std::vector<double> dist;

    // Negative sizes are accepted so that refused calls can be set up. They are clamped to 0 for
    // the allocation, because a negative int converted to size_t would ask for an enormous vector.
    NNCall(int nrow_, int ncol_, std::vector<int> mask_, int k_)
        : data(static_cast<std::size_t>(nrow_ > 0 ? nrow_ : 0) * (ncol_ > 0 ? ncol_ : 0), 0.0),
          mask(std::move(mask_)),
          dim(0),
          k(k_),
          ncol(ncol_),
          nrow(nrow_) {
        // Counts the entries equal to 1 among the first ncol - 1, as the last column is never
        // selectable. For ncol 5, the mask {0, 0, 1, 0, 1} gives dim 1. The second bound keeps the
        // loop inside a mask shorter than that.
        for (int i = 0; i < ncol - 1 && i < static_cast<int>(mask.size()); i++) dim += mask[i] == 1;
    }
    double &at(int r, int c) { return data[static_cast<std::size_t>(c) * nrow + r]; }
    void run() {
        // Keeps at least one slot even when nrow or k is zero or negative, so a refused call still
        // has sentinels to check. With nrow 0 and k 2 there are two slots.
        const std::size_t slots = static_cast<std::size_t>(nrow > 0 ? nrow : 1) * (k > 0 ? k : 1);
        // -7 can be neither a row number nor a distance, so a slot that still holds it was never
        // written.
        index.assign(slots, -7);
        dist.assign(slots, -7);
        get_NN(data.data(), mask.data(), &dim, &k, &ncol, &nrow, index.data(), dist.data());
    }
    int idx(int r, int j) const { return index[static_cast<std::size_t>(r) * k + j]; }
    double d(int r, int j) const { return dist[static_cast<std::size_t>(r) * k + j]; }
};

// The visit limit is global state that outlives a test. Resetting it on both sides keeps a limit
// set by one test from cutting short the searches of another, whatever the order they run in.
class Host : public ::testing::Test {
protected:
    void SetUp() override { zelMaxPtsVisit(0); }
    void TearDown() override { zelMaxPtsVisit(0); }
};

using HostDeathTest = Host;

// The rows (0, 0) and (3, 4) are 5 apart, the root of 9 + 16, so the result is a true distance and
// not the squared one. Row numbers count from 1.
TEST_F(Host, TwoRowsAreEachOthersNeighbour) {
    NNCall call(2, 3, {1, 1}, 1);
    call.at(0, 0) = 0, call.at(0, 1) = 0;
    call.at(1, 0) = 3, call.at(1, 1) = 4;
    call.at(0, 2) = 100, call.at(1, 2) = -100;  // the last column never counts
    call.run();
    EXPECT_EQ(call.idx(0, 0), 2);
    EXPECT_EQ(call.idx(1, 0), 1);
    EXPECT_EQ(call.d(0, 0), 5.0);
    EXPECT_EQ(call.d(1, 0), 5.0);
}

// A row is not its own neighbour, so three rows leave two candidates each and the third slot keeps
// row 0 and the far distance. The row at 3 lists the row at 1 first, at distance 2, then the row
// at 0, at distance 3.
TEST_F(Host, KEqualToRowCountLeavesTheLastSlotUnfilled) {
    NNCall call(3, 2, {1}, 3);
    call.at(0, 0) = 0, call.at(1, 0) = 1, call.at(2, 0) = 3;
    call.run();
    const int firsts[3][2] = {{2, 3}, {1, 3}, {2, 1}};
    const double dists[3][2] = {{1, 3}, {1, 2}, {2, 3}};
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(call.idx(r, 0), firsts[r][0]) << "row " << r;
        EXPECT_EQ(call.idx(r, 1), firsts[r][1]) << "row " << r;
        EXPECT_EQ(call.d(r, 0), dists[r][0]) << "row " << r;
        EXPECT_EQ(call.d(r, 1), dists[r][1]) << "row " << r;
        EXPECT_EQ(call.idx(r, 2), 0) << "row " << r;
        EXPECT_EQ(call.d(r, 2), kFarRoot) << "row " << r;
    }
}

// Points at distance zero are passed over, which drops a row's exact duplicates along with the row
// itself. The two rows at (1, 1) therefore find only the third row and leave their second slot
// unfilled.
TEST_F(Host, DuplicateRowsNeverListEachOther) {
    NNCall call(3, 3, {1, 1}, 2);
    const double rows[3][2] = {{1, 1}, {1, 1}, {2, 1}};
    for (int r = 0; r < 3; r++) call.at(r, 0) = rows[r][0], call.at(r, 1) = rows[r][1];
    call.run();
    for (int r = 0; r < 2; r++) {
        EXPECT_EQ(call.idx(r, 0), 3) << "row " << r;
        EXPECT_EQ(call.d(r, 0), 1.0) << "row " << r;
        EXPECT_EQ(call.idx(r, 1), 0) << "row " << r;
        EXPECT_EQ(call.d(r, 1), kFarRoot) << "row " << r;
    }
    // Both duplicates are at distance 1 from the third row, so they are compared as a set and the
    // order of the tie is left open.
    EXPECT_EQ(std::set<int>({call.idx(2, 0), call.idx(2, 1)}), std::set<int>({1, 2}));
    EXPECT_EQ(call.d(2, 0), 1.0);
    EXPECT_EQ(call.d(2, 1), 1.0);
}

// Rows 0..3 differ only in the selected columns as the case says; the other
// columns hold values that would change every answer if they were read.
TEST_F(Host, OnlyMaskEntriesEqualToOneSelectColumns) {
    struct Case {
        const char *what;
        std::vector<int> mask;  // may be longer than ncol - 1: the rest is never read
        std::vector<int> used;  // the columns that must count
    };
    const int ncol = 5;
    const Case cases[] = {
        {"2 and -1 leave columns out", {1, 2, -1, 0}, {0}},
        {"middle columns", {0, 1, 0, 1}, {1, 3}},
        {"a 1 for the last column is never read", {0, 0, 1, 0, 1}, {2}},
    };
    const int nrow = 30;
    const std::uint32_t seed = 71;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << " seed=" << seed << " nrow=" << nrow);
        NNCall call(nrow, ncol, c.mask, 4);
        // Fills the columns that are left out as well, so reading one of them would disturb the
        // neighbours.
        for (double &x : call.data) x = unit(gen);
        call.run();
        // Must hold before the copy below, which indexes the case's column list by dim.
        ASSERT_EQ(call.dim, static_cast<int>(c.used.size()));
        // A compact copy of the columns that should count. Searching it by brute force gives the
        // expected answer without going through the mask handling.
        PointSet ps(nrow, call.dim);
        for (int r = 0; r < nrow; r++)
            for (int j = 0; j < call.dim; j++) ps[r][j] = call.at(r, c.used[j]);
        for (int r = 0; r < nrow; r++) {
            // The brute-force answer has row numbers from 0 and squared distances, hence the + 1
            // and the root in the comparisons.
            const auto want = bruteForce(ps.pts(), nrow, call.dim, ps[r], 4);
            for (int j = 0; j < 4; j++) {
                EXPECT_EQ(call.idx(r, j), want[j].idx + 1) << "row " << r << " slot " << j;
                EXPECT_EQ(call.d(r, j), std::sqrt(want[j].dist)) << "row " << r << " slot " << j;
            }
        }
    }
}

TEST_F(Host, MaskOfExactlyNcolMinusOneEntries) {
    // Heap-allocated to its exact length: reading past it would be out of
    // bounds (and caught under a memory checker).
    const int nrow = 4, ncol = 3;
    std::unique_ptr<int[]> mask(new int[ncol - 1]{1, 0});
    std::vector<double> data = {0, 1, 3, 7, 9, 9, 9, 9, 5, -5, 50, -50};  // columns: used, unused, last
    int dim = 1, k = 1, nc = ncol, nr = nrow;
    std::vector<int> index(nrow, -7);
    std::vector<double> dist(nrow, -7);
    // The used column holds 0, 1, 3 and 7. The nearest values are 1, 0, 1 and 3, which gives rows
    // 2, 1, 2 and 3 at distances 1, 1, 2 and 4.
    get_NN(data.data(), mask.get(), &dim, &k, &nc, &nr, index.data(), dist.data());
    EXPECT_EQ(index, std::vector<int>({2, 1, 2, 3}));
    EXPECT_EQ(dist, std::vector<double>({1, 1, 2, 4}));
}

TEST_F(Host, MatchesBruteForceOnGeneratedData) {
    struct Case {
        Shape shape;
        std::uint32_t seed;
        int nrow, k;
    };
    // Far rows: many lie beyond the cap, so slots stay unfilled.
    const Case cases[] = {{Shape::Uniform, 81, 300, 5}, {Shape::Clustered, 82, 200, 8}, {Shape::Far, 83, 25, 24}};
    const std::vector<int> mask = {1, 0, 1};
    const int ncol = 4, dim = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << shapeName(c.shape) << " seed=" << c.seed << " nrow=" << c.nrow
                                          << " k=" << c.k);
        PointSet ps(c.nrow, dim);
        fill(ps, c.shape, c.seed);
        NNCall call(c.nrow, ncol, mask, c.k);
        // The generated coordinates go into columns 0 and 2, the ones the mask selects. Columns 1
        // and 3 get huge values, so a distance that included column 3 would be dominated by it.
        for (int r = 0; r < c.nrow; r++) {
            call.at(r, 0) = ps[r][0];
            call.at(r, 1) = -1e9;
            call.at(r, 2) = ps[r][1];
            call.at(r, 3) = 1e9 * r;
        }
        call.run();
        int unfilled = 0;
        for (int r = 0; r < c.nrow; r++) {
            const auto want = bruteForce(ps.pts(), c.nrow, dim, ps[r], c.k);
            for (int j = 0; j < c.k; j++) {
                // Stops at the first mismatch, since one wrong row would otherwise bring a flood
                // of failures.
                ASSERT_EQ(call.idx(r, j), want[j].idx + 1) << "row " << r << " slot " << j;
                ASSERT_EQ(call.d(r, j), std::sqrt(want[j].dist)) << "row " << r << " slot " << j;
                unfilled += call.idx(r, j) == 0;
            }
        }
        // Makes sure that the far case really reaches the unfilled path. Its 25 rows leave exactly
        // 24 others for k = 24, so a shortage of rows cannot explain an empty slot.
        if (c.shape == Shape::Far) {
            EXPECT_GT(unfilled, 0);
        }
    }
}

// get_NN must neither reset the caller's limit nor leave one of its own behind. The fixture puts
// the limit back to 0 afterwards.
TEST_F(Host, LeavesTheVisitLimitAlone) {
    NNCall call(3, 2, {1}, 1);
    call.at(0, 0) = 0, call.at(1, 0) = 1, call.at(2, 0) = 3;
    zelMaxPtsVisit(7);
    call.run();
    EXPECT_EQ(ZELmaxPtsVisited, 7);
}

TEST_F(Host, RefusedCallsWarnAndWriteNothing) {
    struct Case {
        const char *what;
        // dimDelta is added to the dim derived from the mask. It is 0 in the other rows, so there
        // dim agrees with the mask and the refusal must come from the size under test.
        int nrow, ncol, k, dimDelta;
    };
    const Case cases[] = {
        {"dim one more than selected", 3, 3, 1, +1},
        {"dim one less than selected", 3, 3, 1, -1},
        {"ncol 0", 3, 0, 1, 0},
        {"ncol negative", 3, -2, 1, 0},
        {"k 0", 3, 3, 0, 0},
        {"k negative", 3, 3, -1, 0},
        {"nrow negative", -1, 3, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NNCall call(c.nrow, c.ncol, {1, 1}, c.k);
        for (std::size_t i = 0; i < call.data.size(); i++) call.data[i] = static_cast<double>(i * i);
        call.dim += c.dimDelta;
        ::testing::internal::CaptureStderr();
        call.run();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string head = "ZEL: WARNING----->", tail = "<-------------WARNING\n";
        // Requires some text between the markers, and also keeps the substring arithmetic below
        // from running under zero.
        ASSERT_GT(err.size(), head.size() + tail.size());
        EXPECT_EQ(err.substr(0, head.size()), head) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
        // The first newline must be the last character, which rules out a second report.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        for (std::size_t s = 0; s < call.index.size(); s++) {
            EXPECT_EQ(call.index[s], -7) << "slot " << s;
            EXPECT_EQ(call.dist[s], -7) << "slot " << s;
        }
    }
}

// Zero rows is a valid empty request, unlike a negative count, so it brings no warning. The two
// slots that the helper still allocates must keep their sentinels.
TEST_F(Host, NoRowsWritesNothingAndSaysNothing) {
    NNCall call(0, 3, {1, 1}, 2);
    ::testing::internal::CaptureStderr();
    call.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (std::size_t s = 0; s < call.index.size(); s++) {
        EXPECT_EQ(call.index[s], -7);
        EXPECT_EQ(call.dist[s], -7);
    }
}

TEST_F(Host, NoSelectedColumnLeavesEverySlotUnfilled) {
    // All rows coincide in zero coordinates, and coincident rows are never
    // neighbours. ncol 1 has no mask entry at all.
    for (int ncol : {1, 3}) {
        // With ncol 1 the only column is the last one, so the constructor counts nothing and the
        // two mask entries are surplus. With ncol 3 both entries are read and select nothing.
        NNCall call(4, ncol, {0, 0}, 2);
        for (std::size_t i = 0; i < call.data.size(); i++) call.data[i] = static_cast<double>(i);
        ASSERT_EQ(call.dim, 0);
        ::testing::internal::CaptureStderr();
        call.run();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "ncol " << ncol;
        for (std::size_t s = 0; s < call.index.size(); s++) {
            EXPECT_EQ(call.index[s], 0) << "ncol " << ncol << " slot " << s;
            EXPECT_EQ(call.dist[s], kFarRoot) << "ncol " << ncol << " slot " << s;
        }
    }
}

// Asking for 4 neighbours of 3 rows ends the process, whereas k equal to the row count is accepted
// and merely leaves a slot unfilled.
TEST_F(HostDeathTest, MoreNeighboursThanRowsIsFatal) {
    const char *msg = "^ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR\n$";
    NNCall call(3, 2, {1}, 4);
    call.at(0, 0) = 0, call.at(1, 0) = 1, call.at(2, 0) = 3;
    EXPECT_EXIT(call.run(), ::testing::ExitedWithCode(1), msg);
    // The limit on k holds even when no column is selected, although such a call with a valid k
    // returns normally.
    NNCall noColumns(3, 2, {0}, 4);
    EXPECT_EXIT(noColumns.run(), ::testing::ExitedWithCode(1), msg);
}

TEST_F(Host, CreateBinaryWritesMostSignificantFirst) {
    struct Case {
        int value, nbits;
        std::vector<int> bits;
    };
    // The extreme values in two's complement: the smallest int is the sign bit followed by 31
    // zeros, and the largest is the reverse. The sign bit comes first in the output.
    std::vector<int> intMin(32, 0), intMax(32, 1);
    intMin[0] = 1;
    intMax[0] = 0;
    // Only the low nbits are written: 5 is 101 in binary, so two bits give 0, 1 and four give 0,
    // 1, 0, 1. Negative values show their two's complement bits, so -2 in three bits is 1, 1, 0.
    const Case cases[] = {
        {5, 4, {0, 1, 0, 1}}, {5, 2, {0, 1}},     {-1, 4, {1, 1, 1, 1}}, {-2, 3, {1, 1, 0}},
        {0, 3, {0, 0, 0}},    {1, 1, {1}},        {INT_MIN, 32, intMin}, {INT_MAX, 32, intMax},
    };
    for (const Case &c : cases) {
        // One slot more than the expected bits, so that a write just past nbits shows.
        std::vector<int> bits(c.bits.size() + 1, -7);
        int value = c.value, nbits = c.nbits;
        createBinary(&value, &nbits, bits.data());
        std::vector<int> want = c.bits;
        want.push_back(-7);  // nothing beyond nbits
        EXPECT_EQ(bits, want) << "value " << c.value << " nbits " << c.nbits;
    }
    // A count of zero or less writes nothing, even for -1, whose bits are all ones.
    for (int nbits : {0, -3}) {
        int value = -1, bitsOut[2] = {-7, -7};
        createBinary(&value, &nbits, bitsOut);
        EXPECT_EQ(bitsOut[0], -7);
        EXPECT_EQ(bitsOut[1], -7);
    }
}

// More bits than a value has: a mistaken call, refused before any write
// (the vector may be as short as the caller thought nbits was).
TEST_F(Host, CreateBinaryRefusesMoreThan32Bits) {
    // 33 is the smallest refused count, next to the 32 that the test above accepts, and 100000
    // lies far beyond it.
    for (int nbits : {33, 100000}) {
        int value = 5, bitsOut[2] = {-7, -7};
        ::testing::internal::CaptureStderr();
        createBinary(&value, &nbits, bitsOut);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ZEL: WARNING----->createBinary: nbits must be at most 32; nothing written<-------------WARNING\n")
            << "nbits " << nbits;
        EXPECT_EQ(bitsOut[0], -7);
        EXPECT_EQ(bitsOut[1], -7);
    }
}

}  // namespace
