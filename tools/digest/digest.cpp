// veltharix_digest: one line "<configuration> <hash>" for every
// configuration of a fixed table, each hash taken over the exact answers
// the public interface gives there (indices, distance bit patterns, visit
// counts, dump and listing text, tree statistics, return values). Two
// builds of the library answer alike exactly when their outputs are equal
// line for line; tools/digest/run.sh compares against the committed
// baseline.
//
// Every configuration that runs on several threads is also run on one,
// under its own line, so a difference between the two shows as well.

#include <algorithm>
#include <cmath>
#include <climits>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "digest_data.h"
#include "driver_calls.h"
#include "fnv_digest.h"
#include "veltharix.h"

namespace {

using Queries = std::vector<std::vector<double>>;

// The drivers switch to their large-k list from this k on; the digests take
// k on both sides of it.
const int kLargeKFrom = 512;

// The hash stands after one blank and ends with '\n' rather than std::endl, so lines stay in the
// stream's buffer; main flushes and checks the stream once at the end.
void emit(const std::string &name, const FnvDigest &d) { std::cout << name << ' ' << d.hex() << '\n'; }

// The index count goes in first, so lists of different length cannot run into one another in the
// hash. For idx {4, 9} and dist {0.5, 1.0} the digest takes 2, 4, 9, 0.5, 1.0. The length of dist
// is not hashed itself; callers pass two lists of equal length.
void addAnswer(FnvDigest &d, const std::vector<ZELidx> &idx, const std::vector<ZELdist> &dist) {
    d.integer(static_cast<long long>(idx.size()));
    for (ZELidx i : idx) d.integer(i);
    for (ZELdist x : dist) d.real(x);
}

// The order of the fields is part of the hash: swapping two of them changes the lines of the
// callers even when the tree is the same.
void addStats(FnvDigest &d, ZELkd_tree &tree) {
    ZELkdStats st;
    tree.getStats(st);
    for (int v : {st.dim, st.pointCount, st.bucketSize, st.leafCount, st.trivialLeafCount, st.splitCount,
                  st.shrinkCount, st.depth})
        d.integer(v);
    d.real(st.aspectRatioSum);
    d.real(st.aspectRatioAvg);
}

// Renders the tree as Dump writes it. A precision of 17 significant digits is enough to bring a
// double back bit for bit; 0 means "do not set one", which leaves the stream at its default of six
// digits.
std::string dumpText(ZELkd_tree &tree, ZELbool withPts, int precision) {
    std::ostringstream out;
    if (precision > 0) out.precision(precision);
    tree.Dump(withPts, out);
    return out.str();
}

std::string printText(ZELkd_tree &tree, ZELbool withPts) {
    std::ostringstream out;
    tree.Print(withPts, out);
    return out.str();
}

// ---------------------------------------------------------------------------
// One tree: its shape, read-back, and every single-query search
// ---------------------------------------------------------------------------

struct TreeRules {
    // Chooses the class that build creates. When it is false, shrink is left out of both the name
    // and the constructor call, so its value has no effect.
    bool bd;
    ZELsplitRule split;
    ZELshrinkRule shrink;
    int bucket;

    // Split and shrink appear as the numbers of their enumerators, so renumbering the enums
    // renames output lines. A kd tree with split number s and bucket size 3 gives
    // "kd.split<s>.bs3"; a bd tree puts ".shrink<number>" before the bucket part.
    std::string name() const {
        std::string s = bd ? "bd" : "kd";
        s += ".split" + std::to_string(split);
        if (bd) s += ".shrink" + std::to_string(shrink);
        return s + ".bs" + std::to_string(bucket);
    }
    // Both overloads hand back the tree as a ZELkd_tree, so the digests need no separate path for
    // bd trees. The tree is built over the arrays of data itself; callers keep data alive for as
    // long as they use the tree.
    std::unique_ptr<ZELkd_tree> build(const PointData &data) const {
        if (bd)
            return std::make_unique<ZELbd_tree>(data.points(), data.size(), data.dim(), bucket, split, shrink);
        return std::make_unique<ZELkd_tree>(data.points(), data.size(), data.dim(), bucket, split);
    }
    // As above, but with the build options passed on, which the parallel, paced and interrupted
    // builds need.
    std::unique_ptr<ZELkd_tree> build(const PointData &data, const ZELbuildOptions &opt) const {
        if (bd)
            return std::make_unique<ZELbd_tree>(data.points(), data.size(), data.dim(), bucket, split, shrink, opt);
        return std::make_unique<ZELkd_tree>(data.points(), data.size(), data.dim(), bucket, split, opt);
    }
};

// Hashes three dumps and two listings. The dump at default precision shows changes in formatting,
// the one at 17 digits shows changes in the last bits of a coordinate or cut that six digits would
// round away.
void digestShape(const std::string &name, ZELkd_tree &tree) {
    FnvDigest d;
    d.text(dumpText(tree, BOOL_TRUE, 0));
    d.text(dumpText(tree, BOOL_FALSE, 0));
    d.text(dumpText(tree, BOOL_TRUE, 17));
    d.text(printText(tree, BOOL_TRUE));
    d.text(printText(tree, BOOL_FALSE));
    addStats(d, tree);
    emit(name + ":shape", d);
}

// The global-state searches, through the tree and (for the standard one)
// through the point-set interface, each followed by its visit count.
void digestGlobalSearches(const std::string &name, ZELkd_tree &tree, const Queries &queries, bool priority) {
    FnvDigest d;
    // Hashed before any search, so a standard digest still has content when the tree is too small
    // for the searches below: with an empty tree this count is all it holds.
    d.integer(tree.pointCount);
    // A standard search for more points than the tree holds is fatal.
    std::vector<int> ks;
    // For a tree of 2 points the standard search keeps just k = 1, while the priority search takes
    // 1, 4 and 9 and then 2 + 2 = 4 once more.
    for (int k : {1, 4, 9})
        if (priority || k <= tree.pointCount) ks.push_back(k);
    // More neighbours than there are points: this records what the priority search puts in the
    // slots it cannot fill.
    if (priority) ks.push_back(tree.pointCount + 2);
    for (int k : ks) {
        for (double eps : {0.0, 0.5}) {
            // Shared by the queries of this k and eps. A slot that a search did not write would
            // still hold the previous query's answer, so the digest depends on the order of the
            // queries too.
            std::vector<ZELidx> idx(k);
            std::vector<ZELdist> dist(k);
            for (const std::vector<double> &q0 : queries) {
                // The searches take a pointer to non-const coordinates, so each call works on a
                // copy and the shared query list stays as it was.
                std::vector<double> q = q0;
                if (priority) {
                    tree.zelkPriSearch(q.data(), k, idx.data(), dist.data(), eps);
                } else if (k == 4) {
                    // Calling through the base reference exercises the point-set interface. Just
                    // the standard search with k = 4 comes this way, so it needs a tree of at
                    // least 4 points.
                    ZELpointSet &set = tree;
                    set.zelkSearch(q.data(), k, idx.data(), dist.data(), eps);
                } else {
                    tree.zelkSearch(q.data(), k, idx.data(), dist.data(), eps);
                }
                addAnswer(d, idx, dist);
                // The visit count is a global, so it has to be read before the next search
                // replaces it.
                d.integer(ZELptsVisited);
            }
        }
    }
    // Under the process-wide visit limit.
    zelMaxPtsVisit(7);
    // Three slots, to match the fixed k of 3 used under the limit.
    std::vector<ZELidx> idx(3);
    std::vector<ZELdist> dist(3);
    // The condition groups as (priority || pointCount >= 3) ? queries : Queries(). A standard
    // search on a tree of fewer than 3 points therefore loops over an empty list instead of asking
    // for too many neighbours.
    for (const std::vector<double> &q0 : priority || tree.pointCount >= 3 ? queries : Queries()) {
        std::vector<double> q = q0;
        if (priority)
            tree.zelkPriSearch(q.data(), 3, idx.data(), dist.data(), 0.0);
        else
            tree.zelkSearch(q.data(), 3, idx.data(), dist.data(), 0.0);
        addAnswer(d, idx, dist);
        d.integer(ZELptsVisited);
    }
    // The limit belongs to the whole process. Left at 7, it would carry over into the digests that
    // follow and change their answers.
    zelMaxPtsVisit(0);
    emit(name + (priority ? ":priority" : ":standard"), d);
}

// The re-entrant searches under each of their options.
void digestContextSearches(const std::string &name, const ZELkd_tree &tree, const Queries &queries) {
    struct Setting {
        bool reportZero;
        ZELdist maxDist;
        int maxPtsVisited;
    };
    // The first row is the plain search; the next four change one field each, apart from the
    // infinite cap, which comes with reportZero. The last row combines zero distances, a cap and a
    // visit limit. Caps are squared distances, so 2.0 stands for a radius of about 1.41.
    const Setting settings[] = {{false, FAR_DISTANCE, 0},
                                {true, FAR_DISTANCE, 0},
                                {false, 0.3, 0},
                                {true, std::numeric_limits<double>::infinity(), 0},
                                {false, FAR_DISTANCE, 5},
                                {true, 2.0, 11}};
    FnvDigest d;
    const int k = 5;
    // One list and one queue serve every setting and query here, and the list serves both kinds of
    // search. If a search failed to start them afresh, leftovers of the one before would show in
    // the digest.
    ZELminKList list(k);
    // The queue's capacity is fixed when it is made. One box per point is given, and at least one
    // slot for an empty tree.
    ZELboxQueue queue(tree.pointCount > 0 ? tree.pointCount : 1);
    std::vector<ZELidx> idx(k);
    std::vector<ZELdist> dist(k);
    for (const Setting &s : settings) {
        for (double eps : {0.0, 0.25}) {
            // Value-initialised, so the fields not set below start from a defined state. The
            // context then stays in use for all queries of this setting and eps.
            ZELkdSearchContext sc{};
            sc.pointMK = &list;
            sc.maxPtsVisited = s.maxPtsVisited;
            sc.reportZero = s.reportZero;
            sc.maxDist = s.maxDist;
            ZELprSearchContext pc{};
            pc.pointMK = &list;
            pc.boxPQ = &queue;
            pc.maxPtsVisited = s.maxPtsVisited;
            pc.reportZero = s.reportZero;
            pc.maxDist = s.maxDist;
            for (const std::vector<double> &q0 : queries) {
                std::vector<double> q = q0;
                // A standard search for more than pointCount neighbours ends the process, so small
                // trees skip it. The priority search runs regardless and records its unfilled
                // slots.
                if (tree.pointCount >= k) {
                    tree.zelkSearch(sc, q.data(), k, idx.data(), dist.data(), eps);
                    addAnswer(d, idx, dist);
                    d.integer(sc.ptsVisited);
                }
                tree.zelkPriSearch(pc, q.data(), k, idx.data(), dist.data(), eps);
                addAnswer(d, idx, dist);
                d.integer(pc.ptsVisited);
            }
        }
    }
    emit(name + ":context", d);
}

// Each query goes through 2 x 2 x 6 x 2 x 2 = 96 combinations of options, with four searches in
// each: standard and priority, with and without a result object.
void digestRadiusSearches(const std::string &name, const ZELkd_tree &tree, const Queries &queries) {
    FnvDigest d;
    const double inf = std::numeric_limits<double>::infinity();
    for (bool reportZero : {false, true}) {
        for (int limit : {0, 6}) {
            // The context lives through all radii of this pair of options, and so does the result
            // object below, so the digest also covers their reuse from one search to the next.
            ZELrsSearchContext ctx;
            ctx.reportZero = reportZero;
            ctx.maxPtsVisited = limit;
            ZELradiusResult res;
            // The radii are squared: 2.25 is a radius of 1.5. Zero, infinity and NaN are the edge
            // values; NaN compares false with everything, so its outcome depends on how the
            // library's comparisons are written.
            for (double sq : {0.0, 0.01, 1.0, 2.25, inf, std::numeric_limits<double>::quiet_NaN()}) {
                for (int maxCount : {0, 3}) {
                    for (double eps : {0.0, 0.5}) {
                        for (const std::vector<double> &q0 : queries) {
                            std::vector<double> q = q0;
                            int c = tree.zelRadiusSearch(ctx, q.data(), sq, maxCount, &res, eps);
                            // The returned count is hashed apart from the lists, because it need
                            // not equal their length, for one when maxCount cuts them short.
                            d.integer(c);
                            addAnswer(d, res.idx, res.dist);
                            d.integer(ctx.ptsVisited);
                            c = tree.zelRadiusPriSearch(ctx, q.data(), sq, maxCount, &res, eps);
                            d.integer(c);
                            addAnswer(d, res.idx, res.dist);
                            d.integer(ctx.ptsVisited);
                            // Passing no result object asks for the count alone. Its return value
                            // and visit count are hashed as well, so this path is held to its own
                            // answers and not just to those of the calls above.
                            d.integer(tree.zelRadiusSearch(ctx, q.data(), sq, maxCount, nullptr, eps));
                            d.integer(ctx.ptsVisited);
                            d.integer(tree.zelRadiusPriSearch(ctx, q.data(), sq, maxCount, nullptr, eps));
                            d.integer(ctx.ptsVisited);
                        }
                    }
                }
            }
        }
    }
    emit(name + ":radius", d);
}

// The tree read back from its exact dump must behave as the original; its
// own dump, listing, statistics and searches are digested.
void digestReadBack(const std::string &name, ZELkd_tree &tree, const Queries &queries) {
    FnvDigest d;
    // At 17 digits the coordinates come back exactly; at 4 they are rounded, so points may move
    // relative to the cuts. Either outcome, a tree or a refusal, is hashed.
    for (int precision : {17, 4}) {
        ZELdumpReadError error;
        std::unique_ptr<ZELdumpedTree> back = zelReadDump(dumpText(tree, BOOL_TRUE, precision), error);
        d.integer(back != nullptr);
        // The message is hashed on success as well, so it also shows what the error object holds
        // when nothing went wrong.
        d.text(error.message());
        // A refused dump adds just the two values above; the loop goes on to the next precision.
        if (!back) continue;
        d.integer(back->isBdTree());
        // Borrowed from back, which owns the tree and has to outlive its use here.
        ZELkd_tree &t = back->tree();
        d.text(dumpText(t, BOOL_TRUE, 17));
        d.text(printText(t, BOOL_FALSE));
        addStats(d, t);
        // k is cut to the point count because the standard search must not ask for more. For an
        // empty tree it becomes 0, and that search is skipped below.
        const int k = t.pointCount < 3 ? t.pointCount : 3;
        std::vector<ZELidx> idx(k), priIdx(2);
        std::vector<ZELdist> dist(k), priDist(2);
        for (const std::vector<double> &q0 : queries) {
            std::vector<double> q = q0;
            if (k > 0) {
                t.zelkSearch(q.data(), k, idx.data(), dist.data(), 0.0);
                addAnswer(d, idx, dist);
                d.integer(ZELptsVisited);
            }
            // This search asks for 2 neighbours whatever the tree holds, so trees of no point or
            // one point show their unfilled slots here.
            t.zelkPriSearch(q.data(), 2, priIdx.data(), priDist.data(), 0.0);
            addAnswer(d, priIdx, priDist);
            d.integer(ZELptsVisited);
        }
    }
    emit(name + ":readback", d);
}

// Gives six output lines for the tree: shape, standard, priority, context, radius and readback.
// The same tree object goes through them in turn.
void digestTree(const std::string &setName, const PointData &data, const TreeRules &rules, const Queries &queries) {
    std::unique_ptr<ZELkd_tree> tree = rules.build(data);
    const std::string name = "tree:" + setName + ":" + rules.name();
    digestShape(name, *tree);
    digestGlobalSearches(name, *tree, queries, false);
    digestGlobalSearches(name, *tree, queries, true);
    digestContextSearches(name, *tree, queries);
    digestRadiusSearches(name, *tree, queries);
    digestReadBack(name, *tree, queries);
}

// For each bucket size and split rule there is one kd tree, and one bd tree per shrink rule. The
// loops step through enumerator numbers, so they rely on these being consecutive up to
// SPLIT_DEFAULT and SHRINK_DEFAULT, and on those two being the last.
std::vector<TreeRules> everyRule(const std::vector<int> &buckets) {
    std::vector<TreeRules> rules;
    for (int bs : buckets) {
        for (int split = SPLIT_KD; split <= SPLIT_DEFAULT; split++) {
            // SHRINK_NONE is a filler here: with bd false neither name nor build reads it.
            rules.push_back({false, static_cast<ZELsplitRule>(split), SHRINK_NONE, bs});
            for (int shrink = SHRINK_NONE; shrink <= SHRINK_DEFAULT; shrink++)
                rules.push_back({true, static_cast<ZELsplitRule>(split), static_cast<ZELshrinkRule>(shrink), bs});
        }
    }
    return rules;
}

// Gives "<shape>.d<dim>.n<count>", for instance ".d3.n150" after the shape's name. The result
// becomes part of output names, so a change to the form changes those lines.
std::string setName(Shape shape, int n, int dim) {
    return std::string(shapeName(shape)) + ".d" + std::to_string(dim) + ".n" + std::to_string(n);
}

// Every rule and bucket size over small sets of every shape and dimension,
// and the degenerate sets (empty, one point, all points equal).
void sweepTrees() {
    struct Set {
        Shape shape;
        int n, dim;
    };
    const Set sets[] = {{Shape::Grid, 150, 2},    {Shape::Grid, 150, 3},     {Shape::Grid, 150, 8},
                        {Shape::Grid, 150, 10},   {Shape::Uniform, 150, 2},  {Shape::Uniform, 150, 3},
                        {Shape::Uniform, 150, 8}, {Shape::Uniform, 150, 10}, {Shape::Clustered, 150, 3},
                        {Shape::Far, 120, 2}};
    const std::vector<TreeRules> rules = everyRule({1, 2, 3, 4, 5});
    // Seeds are drawn by counting up: the first set uses 1001 for its points and 1002 for its
    // queries, the second 1003 and 1004. A set inserted in the middle would shift the seeds of
    // everything after it, and with them their hashes.
    std::uint64_t seed = 1000;
    for (const Set &s : sets) {
        PointData data(s.shape, s.n, s.dim, ++seed);
        const Queries queries = makeQueries(data, s.shape, 12, 12, ++seed);
        for (const TreeRules &r : rules) digestTree(setName(s.shape, s.n, s.dim), data, r, queries);
    }
    const std::vector<TreeRules> few = everyRule({1, 3});
    for (int n : {0, 1, 2}) {
        PointData data(Shape::Grid, n, 3, ++seed);
        // The queries are made from a separate three-point set, so there are some even for n = 0
        // and the empty tree is searched as well.
        const PointData around(Shape::Grid, 3, 3, ++seed);
        const Queries queries = makeQueries(around, Shape::Grid, 2, 2, ++seed);
        for (const TreeRules &r : few) digestTree(setName(Shape::Grid, n, 3), data, r, queries);
    }
    {
        // Construction ends on NaN coordinates, and the searches answer
        // something definite.
        PointData data(Shape::Uniform, 80, 3, ++seed);
        // The first coordinate of points 2, 5, ..., 77 becomes NaN, which is 26 of the 80 points;
        // the other axes keep their values. The queries are made after this step, from the changed
        // points.
        for (int i = 2; i < data.size(); i += 3) data[i][0] = std::numeric_limits<double>::quiet_NaN();
        const Queries queries = makeQueries(data, Shape::Uniform, 4, 4, ++seed);
        for (const TreeRules &r : few) digestTree("nan.d3.n80", data, r, queries);
    }
    {
        PointData data(Shape::Grid, 40, 2, ++seed);
        // All 40 points become (1.5, 1.5), so no cut can separate them and the splitting rules
        // have to end on a set without extent.
        for (int i = 0; i < data.size(); i++) data[i][0] = data[i][1] = 1.5;
        const PointData around(Shape::Grid, 3, 2, ++seed);
        const Queries queries = makeQueries(around, Shape::Grid, 2, 2, ++seed);
        for (const TreeRules &r : few) digestTree("equal.d2.n40", data, r, queries);
    }
}

// ---------------------------------------------------------------------------
// The parallel build: the same tree on one thread or four
// ---------------------------------------------------------------------------

void digestParallelBuild() {
    // As in sweepTrees, each new set takes the next seed. One data set serves four rule sets and
    // both thread counts, so the lines of one shape and rule differ in threads alone.
    std::uint64_t seed = 2000;
    for (Shape shape : {Shape::Uniform, Shape::Grid, Shape::Clustered}) {
        PointData data(shape, 6000, 3, ++seed);
        for (const TreeRules &r : {TreeRules{false, SPLIT_DEFAULT, SHRINK_NONE, 1},
                                   TreeRules{false, SPLIT_FAIR, SHRINK_NONE, 3},
                                   TreeRules{true, SPLIT_MIDPT, SHRINK_CENTROID, 2},
                                   TreeRules{true, SPLIT_DEFAULT, SHRINK_SIMPLE, 1}}) {
            for (int threads : {1, 4}) {
                ZELbuildOptions opt;
                opt.threads = threads;
                // A low threshold against 6000 points: four threads would have 1500 points each,
                // far above 64, so the size of the set should not hold back the division of work.
                opt.minPointsPerThread = 64;
                std::unique_ptr<ZELkd_tree> tree = r.build(data, opt);
                FnvDigest d;
                // The dump gives structure and point order exactly, so the lines for one and four
                // threads carry the same hash when the parallel build yields the same tree.
                d.text(dumpText(*tree, BOOL_TRUE, 17));
                addStats(d, *tree);
                emit("build:" + setName(shape, 6000, 3) + ":" + r.name() + ":threads" + std::to_string(threads), d);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The drivers: all nearest neighbours, queries, radius queries
// ---------------------------------------------------------------------------

std::vector<ZELidx> rowPermutation(int n) {
    // (7i + 3) mod n reaches every row once as long as n is not a multiple of 7, which holds for
    // the counts used here (800, 900 and 1200). For n = 10 the rows are 3, 0, 7, 4, 1, 8, 5, 2, 9,
    // 6; for n = 14 they would repeat.
    std::vector<ZELidx> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) rows[static_cast<std::size_t>(i)] = static_cast<ZELidx>((i * 7 + 3) % n);
    return rows;
}

// The cast cuts off the fraction: 0.5 gives "eps50". A value whose product falls just short of a
// whole number would lose one, as 0.29 * 100 does in binary and gives 28.
std::string epsName(double eps) { return eps == 0 ? "eps0" : "eps" + std::to_string(static_cast<int>(eps * 100)); }

void digestAllKnn(const std::string &name, const ZELkd_tree &tree, int k, const DriverSettings &opt) {
    for (int threads : {1, 4}) {
        // A copy, so that the thread count set here replaces the caller's and the other options
        // stay as given.
        DriverSettings o = opt;
        o.threads = threads;
        // The point count is widened before the multiplication, so the product is formed in
        // std::size_t and not in int.
        const std::size_t slots = static_cast<std::size_t>(tree.pointCount) * k;
        // Prefilled with -99 so that a slot the driver does not write shows as a fixed value. The
        // arrays are made anew for each thread count, so one run cannot hide what the next leaves
        // out.
        std::vector<ZELidx> idx(slots, -99);
        std::vector<ZELdist> dist(slots, -99.0);
        FnvDigest d;
        d.integer(runAllKnn(tree, k, idx.data(), dist.data(), o));
        addAnswer(d, idx, dist);
        emit(name + ":threads" + std::to_string(threads), d);
    }
}

// Works like digestAllKnn, with one row of k slots per query instead of per point of the tree.
void digestQueryKnn(const std::string &name, const ZELkd_tree &tree, ZELpointArray queries, int nq, int k,
                    const DriverSettings &opt) {
    for (int threads : {1, 4}) {
        DriverSettings o = opt;
        o.threads = threads;
        const std::size_t slots = static_cast<std::size_t>(nq) * k;
        std::vector<ZELidx> idx(slots, -99);
        std::vector<ZELdist> dist(slots, -99.0);
        FnvDigest d;
        d.integer(runQueryKnn(tree, queries, nq, k, idx.data(), dist.data(), o));
        addAnswer(d, idx, dist);
        emit(name + ":threads" + std::to_string(threads), d);
    }
}

void digestQueryRadius(const std::string &name, const ZELkd_tree &tree, ZELpointArray queries, int nq,
                       ZELdist sqRadius, int maxCount, const DriverSettings &opt) {
    for (int threads : {1, 4}) {
        DriverSettings o = opt;
        o.threads = threads;
        FnvDigest d;
        ZELradiusLists lists;
        std::vector<int> counts(static_cast<std::size_t>(nq), -99);
        d.integer(runQueryRadius(tree, queries, nq, sqRadius, maxCount, &lists, counts.data(), o));
        // The number of offsets is hashed before the offsets, so a missing or extra one is noticed
        // even if the values after it happen to continue the sequence.
        d.integer(static_cast<long long>(lists.start.size()));
        for (std::size_t s : lists.start) d.integer(static_cast<long long>(s));
        addAnswer(d, lists.idx, lists.dist);
        for (int c : counts) d.integer(c);
        // A second run without lists, where the driver just counts. It gets its own prefilled
        // array, so its counts cannot be mistaken for those of the run above.
        std::vector<int> alone(static_cast<std::size_t>(nq), -99);
        d.integer(runQueryRadius(tree, queries, nq, sqRadius, maxCount, nullptr, alone.data(), o));
        for (int c : alone) d.integer(c);
        emit(name + ":threads" + std::to_string(threads), d);
    }
}

// Query points in a zelAllocPts array, as the drivers take them.
class QueryArray {
public:
    // The dimension comes from the first query, so all queries need at least that many
    // coordinates. An empty list is given dimension 1, since there is no row to read it from.
    explicit QueryArray(const Queries &q) : n_(static_cast<int>(q.size())) {
        const int dim = q.empty() ? 1 : static_cast<int>(q[0].size());
        pts_ = zelAllocPts(n_, dim);
        for (int i = 0; i < n_; i++)
            for (int j = 0; j < dim; j++) pts_[i][j] = q[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    ~QueryArray() { zelDeallocPts(pts_); }
    // Copying is forbidden because two objects holding the same pts_ would both deallocate it.
    QueryArray(const QueryArray &) = delete;
    QueryArray &operator=(const QueryArray &) = delete;
    // Lends the array out: it remains owned by this object and is valid until its destruction.
    ZELpointArray points() const { return pts_; }
    int size() const { return n_; }

private:
    int n_;
    ZELpointArray pts_;
};

// The median over the first queries of the squared distance to their k-th
// nearest point at a non-zero distance: a cap or radius of about this size
// leaves some results whole and cuts others short.
ZELdist typicalDistance(const PointData &data, const QueryArray &queries, int k) {
    // Holds one k-th distance per query looked at, at most 41 of them. With 41 the median is
    // element 20, with 20 values on either side.
    std::vector<ZELdist> kth;
    for (int i = 0; i < std::min(41, queries.size()); i++) {
        std::vector<ZELdist> all;
        for (int p = 0; p < data.size(); p++) {
            const ZELdist d = zelDist(data.dim(), queries.points()[i], data[p]);
            // Zero distances are left out. A query that lies on data points, as on a grid with
            // repeated ones, could otherwise give a k-th distance of 0, and a cap of that size
            // would cut everything.
            if (d > 0) all.push_back(d);
        }
        // nth_element puts the k-th smallest at position k - 1 without sorting the rest. It needs
        // at least k non-zero distances per query; the callers ask for k = 3 and k = 512 over sets
        // of 800 points and more.
        std::nth_element(all.begin(), all.begin() + (k - 1), all.end());
        kth.push_back(all[static_cast<std::size_t>(k - 1)]);
    }
    // For an even count this is the upper of the two middle values. There must be at least one
    // query, or kth[middle] has nothing to read.
    const std::size_t middle = kth.size() / 2;
    std::nth_element(kth.begin(), kth.begin() + static_cast<std::ptrdiff_t>(middle), kth.end());
    return kth[middle];
}

// Runs the drivers over one tree, first with the standard and then with the priority search. The
// argument typical is a squared distance and sets the scale of the caps and radii, so that they
// suit sets of very different spread.
void digestDriversOn(const std::string &base, const ZELkd_tree &tree, const QueryArray &queries,
                     ZELdist typical) {
    const int n = tree.pointCount;
    // The settings below hold a bare pointer into this vector, so it has to stay alive and
    // unchanged until the last driver call.
    const std::vector<ZELidx> rows = rowPermutation(n);
    for (bool priority : {false, true}) {
        const std::string search = priority ? "priority" : "standard";
        for (double eps : {0.0, 0.5}) {
            for (int k : {1, 6}) {
                DriverSettings a;
                a.priority = priority;
                a.eps = eps;
                digestAllKnn("allknn:" + base + ":" + search + ":" + epsName(eps) + ":k" + std::to_string(k), tree,
                             k, a);
                DriverSettings q;
                q.priority = priority;
                q.eps = eps;
                digestQueryKnn("query:" + base + ":" + search + ":" + epsName(eps) + ":k" + std::to_string(k), tree,
                               queries.points(), queries.size(), k, q);
            }
        }
        // The result forms and options, one at a time and all together.
        const std::string at = base + ":" + search + ":k5:";
        DriverSettings a;
        a.priority = priority;
        a.columnMajor = true;
        digestAllKnn("allknn:" + at + "columnMajor", tree, 5, a);
        // Going back to default settings before each variant keeps options of the one before from
        // leaking in; priority then has to be set again each time.
        a = DriverSettings();
        a.priority = priority;
        a.indexBase = 1;
        a.euclidean = true;
        a.unfilledIndex = 0;
        // With euclidean set the reported distances are roots, so the value for unfilled slots is
        // given as a root as well.
        a.unfilledDist = std::sqrt(FAR_DISTANCE);
        digestAllKnn("allknn:" + at + "rForm", tree, 5, a);
        a = DriverSettings();
        a.priority = priority;
        a.rowOfPoint = rows.data();
        digestAllKnn("allknn:" + at + "rowOfPoint", tree, 5, a);
        a = DriverSettings();
        a.priority = priority;
        // A small limit against k = 5: searches can stop before the nearest points are found, so
        // the answers depend on the order in which leaves are visited.
        a.maxPtsVisited = 9;
        digestAllKnn("allknn:" + at + "maxPtsVisited9", tree, 5, a);
        a = DriverSettings();
        a.priority = priority;
        // Several options act on the same output here: the row permutation with the column-major
        // layout, the index base with the unfilled index, the root with the unfilled distance. A
        // fault in how two of them combine would not show in the single runs above.
        a.eps = 0.25;
        a.columnMajor = true;
        a.rowOfPoint = rows.data();
        a.indexBase = 1;
        a.euclidean = true;
        a.unfilledIndex = -7;
        a.unfilledDist = -1.5;
        a.maxPtsVisited = 30;
        digestAllKnn("allknn:" + at + "everyOption", tree, 5, a);

        DriverSettings q;
        q.priority = priority;
        q.reportZero = true;
        digestQueryKnn("query:" + at + "reportZero", tree, queries.points(), queries.size(), 5, q);
        // typical is the median squared distance to the third nearest point, so a request for 5
        // can come back part full for some queries and full for others. Infinity is the cap that
        // leaves out no finite distance.
        for (double cap : {typical, std::numeric_limits<double>::infinity()}) {
            q = DriverSettings();
            q.priority = priority;
            q.maxDist = cap;
            digestQueryKnn("query:" + at + (std::isinf(cap) ? "maxDistInf" : "maxDistSmall"), tree,
                           queries.points(), queries.size(), 5, q);
        }
        q = DriverSettings();
        q.priority = priority;
        q.columnMajor = true;
        digestQueryKnn("query:" + at + "columnMajor", tree, queries.points(), queries.size(), 5, q);
        q = DriverSettings();
        q.priority = priority;
        q.rowOfPoint = rows.data();
        q.indexBase = 1;
        q.euclidean = true;
        q.unfilledIndex = 0;
        digestQueryKnn("query:" + at + "rForm", tree, queries.points(), queries.size(), 5, q);
        q = DriverSettings();
        q.priority = priority;
        // The cap of typical leaves slots empty in some rows, so there is a place for -2.5 to
        // appear instead of a value taken from the cap.
        q.unfilledIsMaxDist = false;
        q.unfilledDist = -2.5;
        q.maxDist = typical;
        digestQueryKnn("query:" + at + "unfilledDist", tree, queries.points(), queries.size(), 5, q);
        q = DriverSettings();
        q.priority = priority;
        q.eps = 0.25;
        q.reportZero = true;
        // The cap is squared, so doubling it widens the radius by a factor of about 1.41.
        q.maxDist = 2 * typical;
        q.columnMajor = true;
        q.rowOfPoint = rows.data();
        q.indexBase = 1;
        q.euclidean = true;
        q.unfilledIndex = -3;
        q.unfilledIsMaxDist = false;
        q.unfilledDist = 7.0;
        digestQueryKnn("query:" + at + "everyOption", tree, queries.points(), queries.size(), 5, q);
        // The process-wide visit limit, which the query drivers read today.
        zelMaxPtsVisit(9);
        q = DriverSettings();
        q.priority = priority;
        digestQueryKnn("query:" + at + "globalVisitLimit9", tree, queries.points(), queries.size(), 5, q);
        DriverSettings a0;
        a0.priority = priority;
        // The all-points driver runs under the process-wide limit too, with its own limit left at
        // the default, so the line records whether the global one reaches it.
        digestAllKnn("allknn:" + at + "globalVisitLimit9", tree, 5, a0);
        // Lifted before the radius runs, which have a line of their own for the limited case
        // further down.
        zelMaxPtsVisit(0);

        const double inf = std::numeric_limits<double>::infinity();
        // Squared radii again: typical / 4 is half the typical radius. The names carry the
        // position, not the value: r0 is zero, r1 the quarter, r2 typical, r3 infinity. Reordering
        // the list would attach old names to other radii.
        const std::vector<double> radii = {0.0, typical / 4, typical, inf};
        for (std::size_t r = 0; r < radii.size(); r++) {
            for (int maxCount : {0, 4}) {
                for (double eps : {0.0, 0.5}) {
                    DriverSettings o;
                    o.priority = priority;
                    o.eps = eps;
                    digestQueryRadius("radius:" + base + ":" + search + ":r" + std::to_string(r) + ":max" +
                                          std::to_string(maxCount) + ":" + epsName(eps),
                                      tree, queries.points(), queries.size(), radii[r], maxCount, o);
                }
            }
            // Points at distance zero are reported here, which matters most at r0: with a radius
            // of zero they are the only candidates.
            DriverSettings o;
            o.priority = priority;
            o.reportZero = true;
            digestQueryRadius("radius:" + base + ":" + search + ":r" + std::to_string(r) + ":max0:reportZero", tree,
                              queries.points(), queries.size(), radii[r], 0, o);
        }
        zelMaxPtsVisit(9);
        // Made afresh inside the limited section; the limit is lifted again right after the call,
        // before the priority round or the next tree starts.
        DriverSettings o;
        o.priority = priority;
        digestQueryRadius("radius:" + base + ":" + search + ":r1:max0:globalVisitLimit9", tree, queries.points(),
                          queries.size(), radii[1], 0, o);
        zelMaxPtsVisit(0);
    }
}

void digestDrivers() {
    struct Set {
        Shape shape;
        int n, dim;
    };
    const Set sets[] = {{Shape::Grid, 1200, 2},    {Shape::Grid, 1200, 3},   {Shape::Grid, 900, 8},
                        {Shape::Uniform, 1200, 2}, {Shape::Uniform, 1200, 3}, {Shape::Uniform, 900, 8},
                        {Shape::Uniform, 900, 10}, {Shape::Grid, 900, 10},    {Shape::Clustered, 1200, 3},
                        {Shape::Far, 800, 2}};
    // Four fixed combinations instead of every rule, because each tree goes through all the driver
    // runs twice, once per thread count.
    const TreeRules rules[] = {{false, SPLIT_DEFAULT, SHRINK_NONE, 1},
                               {false, SPLIT_FAIR, SHRINK_NONE, 4},
                               {true, SPLIT_SL_FAIR, SHRINK_CENTROID, 2},
                               {true, SPLIT_DEFAULT, SHRINK_SIMPLE, 5}};
    std::uint64_t seed = 3000;
    for (const Set &s : sets) {
        PointData data(s.shape, s.n, s.dim, ++seed);
        // The query list is a temporary: QueryArray copies the coordinates into its own array, so
        // nothing refers to the list afterwards.
        const QueryArray queries(makeQueries(data, s.shape, 150, 150, ++seed));
        // Depends on points and queries alone, so it is computed once and the four trees are asked
        // with the same caps and radii.
        const ZELdist typical = typicalDistance(data, queries, 3);
        for (const TreeRules &r : rules) {
            std::unique_ptr<ZELkd_tree> tree = r.build(data);
            digestDriversOn(setName(s.shape, s.n, s.dim) + ":" + r.name(), *tree, queries, typical);
        }
    }
}

// Large k, on either side of the drivers' switch to their heap list, and the
// priority search's k above the point count.
void digestLargeK() {
    std::uint64_t seed = 4000;
    for (Shape shape : {Shape::Uniform, Shape::Grid}) {
        PointData data(shape, 1100, 3, ++seed);
        // The same queries are kept in two forms: the vectors for the single searches, and the
        // array for the drivers.
        const Queries q = makeQueries(data, shape, 20, 20, ++seed);
        const QueryArray queries(q);
        // Large enough for some queries to fill every slot, not all.
        const ZELdist typical = typicalDistance(data, queries, kLargeKFrom);
        for (const TreeRules &r : {TreeRules{false, SPLIT_DEFAULT, SHRINK_NONE, 1},
                                   TreeRules{true, SPLIT_MIDPT, SHRINK_SIMPLE, 3}}) {
            std::unique_ptr<ZELkd_tree> tree = r.build(data);
            const std::string base = setName(shape, 1100, 3) + ":" + r.name();
            // 511 and 512 lie on the two sides of the switch, 700 well beyond it, and 1099 is
            // every other point of a set of 1100.
            for (int k : {kLargeKFrom - 1, kLargeKFrom, 700, 1099}) {
                for (bool priority : {false, true}) {
                    const std::string at =
                        base + ":" + (priority ? "priority" : "standard") + ":k" + std::to_string(k);
                    DriverSettings a;
                    a.priority = priority;
                    digestAllKnn("largek:allknn:" + at, *tree, k, a);
                    // The settings are kept from the run above and added to. The limit of 300
                    // visits is below each k in the list, so a search can end with slots still
                    // unfilled.
                    a.maxPtsVisited = 300;
                    a.eps = 0.5;
                    digestAllKnn("largek:allknn:" + at + ":eps50:maxPtsVisited300", *tree, k, a);
                    DriverSettings o;
                    o.priority = priority;
                    digestQueryKnn("largek:query:" + at, *tree, queries.points(), queries.size(), k, o);
                    o.reportZero = true;
                    o.maxDist = typical;
                    digestQueryKnn("largek:query:" + at + ":reportZero:maxDist", *tree, queries.points(),
                                   queries.size(), k, o);
                    // The global searches are hashed on the same k as the drivers, so a difference
                    // at the switch can be told from a difference in the search itself.
                    FnvDigest d;
                    std::vector<ZELidx> idx(static_cast<std::size_t>(k));
                    std::vector<ZELdist> dist(static_cast<std::size_t>(k));
                    for (const std::vector<double> &p0 : q) {
                        std::vector<double> p = p0;
                        if (priority)
                            tree->zelkPriSearch(p.data(), k, idx.data(), dist.data(), 0.0);
                        else
                            tree->zelkSearch(p.data(), k, idx.data(), dist.data(), 0.0);
                        addAnswer(d, idx, dist);
                        d.integer(ZELptsVisited);
                    }
                    emit("largek:global:" + at, d);
                }
            }
            // 1200 exceeds the 1100 points, which the standard search treats as fatal; just the
            // priority search is run this way.
            DriverSettings a;
            a.priority = true;
            digestAllKnn("largek:allknn:" + base + ":priority:k1200", *tree, 1200, a);
        }
    }
}

// ---------------------------------------------------------------------------
// Interrupt checks and progress reports that never stop the work leave
// every answer as it is
// ---------------------------------------------------------------------------

bool neverStop(void *calls) {
    // The pointer has to be that of a long long, as set up by digestPaced. The count is a plain
    // variable, so the library must make these calls from one thread at a time.
    ++*static_cast<long long *>(calls);
    return false;
}

void ignoreProgress(void *, long long, long long) {}

void digestPaced() {
    PointData data(Shape::Clustered, 3000, 3, 8001);
    const QueryArray queries(makeQueries(data, Shape::Clustered, 500, 500, 8002));
    // One visit and zero milliseconds ask for checks as densely as the pacing allows, which gives
    // a check that disturbs the work the best chance to show.
    ZELinterruptPacing pacing;
    pacing.visits = 1;
    pacing.milliseconds = 0;
    pacing.progress = ignoreProgress;
    for (const TreeRules &r : {TreeRules{false, SPLIT_DEFAULT, SHRINK_NONE, 1},
                               TreeRules{true, SPLIT_SL_FAIR, SHRINK_CENTROID, 3}}) {
        const std::string base = setName(Shape::Clustered, 3000, 3) + ":" + r.name();
        // 0: one thread per core, however many this machine has.
        for (int threads : {1, 4, 0}) {
            long long calls = 0;
            ZELbuildOptions opt;
            opt.threads = threads;
            opt.minPointsPerThread = 64;
            opt.interrupted = neverStop;
            opt.data = &calls;
            opt.pacing = pacing;
            std::unique_ptr<ZELkd_tree> tree = r.build(data, opt);
            FnvDigest d;
            d.text(dumpText(*tree, BOOL_TRUE, 17));
            // Hashes whether there was any call, not how many: the number can vary with the
            // threads and the timing, and the line would then differ from run to run.
            d.integer(calls > 0);
            emit("paced:build:" + base + ":threads" + std::to_string(threads), d);
        }
        // Built without options, so the driver lines below do not depend on the paced build.
        std::unique_ptr<ZELkd_tree> tree = r.build(data);
        for (bool priority : {false, true}) {
            const std::string at = base + ":" + (priority ? "priority" : "standard");
            for (int threads : {1, 4, 0}) {
                // One counter runs through the three drivers of this round. It is tested once,
                // after the radius driver, and so tells that at least one of them made a check.
                long long calls = 0;
                const std::string suffix = ":threads" + std::to_string(threads);
                FnvDigest all;
                DriverSettings a;
                a.priority = priority;
                a.threads = threads;
                a.pacing = pacing;
                std::vector<ZELidx> idx(static_cast<std::size_t>(tree->pointCount) * 4);
                std::vector<ZELdist> dist(idx.size());
                all.integer(runAllKnn(*tree, 4, idx.data(), dist.data(), a, neverStop, &calls));
                addAnswer(all, idx, dist);
                emit("paced:allknn:" + at + suffix, all);
                FnvDigest query;
                DriverSettings o;
                o.priority = priority;
                o.threads = threads;
                o.pacing = pacing;
                // The arrays change from one row per point to one per query. assign sets the new
                // size and overwrites every slot, so nothing of the all-points answers is left.
                idx.assign(static_cast<std::size_t>(queries.size()) * 4, -99);
                dist.assign(idx.size(), -99.0);
                query.integer(runQueryKnn(*tree, queries.points(), queries.size(), 4, idx.data(), dist.data(), o,
                                          neverStop, &calls));
                addAnswer(query, idx, dist);
                emit("paced:query:" + at + suffix, query);
                FnvDigest radius;
                ZELradiusLists lists;
                std::vector<int> counts(static_cast<std::size_t>(queries.size()), -99);
                radius.integer(runQueryRadius(*tree, queries.points(), queries.size(), 0.5, 0, &lists, counts.data(),
                                              o, neverStop, &calls));
                for (std::size_t st : lists.start) radius.integer(static_cast<long long>(st));
                addAnswer(radius, lists.idx, lists.dist);
                for (int c : counts) radius.integer(c);
                radius.integer(calls > 0);
                emit("paced:radius:" + at + suffix, radius);
            }
        }
    }
}

// A stop asked for at the first check, on one thread (on more, the workers
// may finish before the calling thread first checks): the drivers say they
// were stopped, the radius lists are left holding no query, and the build
// throws and keeps nothing. Which answers were written by then is left
// open, so only that much is digested.
bool stopNow(void *) { return true; }

void digestStopped() {
    PointData data(Shape::Uniform, 3000, 3, 8101);
    const QueryArray queries(makeQueries(data, Shape::Uniform, 500, 500, 8102));
    ZELinterruptPacing pacing;
    // With this pacing the first check comes as early as possible, so the stop falls before the
    // work can end by itself.
    pacing.visits = 1;
    pacing.milliseconds = 0;
    for (const TreeRules &r : {TreeRules{false, SPLIT_DEFAULT, SHRINK_NONE, 1},
                               TreeRules{true, SPLIT_SL_FAIR, SHRINK_CENTROID, 3}}) {
        FnvDigest d;
        ZELbuildOptions opt;
        opt.interrupted = stopNow;
        opt.pacing = pacing;
        try {
            // The returned tree is dropped at once. "built" is reached just when no exception was
            // thrown, so the digest tells a completed build from an interrupted one.
            r.build(data, opt);
            d.text("built");
        } catch (const ZELbuildInterrupted &e) {
            d.text(e.what());
        }
        // A second build without the interrupt check, since the drivers below need a whole tree.
        std::unique_ptr<ZELkd_tree> tree = r.build(data);
        for (bool priority : {false, true}) {
            DriverSettings s;
            s.priority = priority;
            s.pacing = pacing;
            std::vector<ZELidx> idx(static_cast<std::size_t>(tree->pointCount) * 2);
            std::vector<ZELdist> dist(idx.size());
            // Only the return value goes into the digest, here and for the query driver; the
            // contents of idx and dist after a stop are not fixed.
            d.integer(runAllKnn(*tree, 2, idx.data(), dist.data(), s, stopNow));
            d.integer(runQueryKnn(*tree, queries.points(), queries.size(), 2, idx.data(), dist.data(), s, stopNow));
            ZELradiusLists lists;
            // Filled with leftovers on purpose, so that the hashed sizes and offsets show whether
            // a stopped driver clears what the caller passed in.
            lists.start = {7, 8};
            lists.idx = {1};
            std::vector<int> counts(static_cast<std::size_t>(queries.size()));
            d.integer(runQueryRadius(*tree, queries.points(), queries.size(), 0.5, 0, &lists, counts.data(), s,
                                     stopNow));
            d.integer(static_cast<long long>(lists.start.size()));
            for (std::size_t st : lists.start) d.integer(static_cast<long long>(st));
            d.integer(static_cast<long long>(lists.idx.size()));
            d.integer(static_cast<long long>(lists.dist.size()));
        }
        emit("stopped:" + setName(Shape::Uniform, 3000, 3) + ":" + r.name(), d);
    }
}

// ---------------------------------------------------------------------------
// The performance statistics and their report
// ---------------------------------------------------------------------------

void addSampStat(FnvDigest &d, const SampStat &s) {
    // All five fields are hashed, since a change in how samples are accumulated may show in the
    // sum of squares or the extremes and not in the count.
    d.integer(s.sampleCount);
    d.real(s.sum);
    d.real(s.sumSquares);
    d.real(s.minValue);
    d.real(s.maxValue);
}

void digestPerfStats() {
    PointData data(Shape::Uniform, 500, 3, 9001);
    const Queries queries = makeQueries(data, Shape::Uniform, 30, 30, 9002);
    ZELbd_tree tree(data.points(), data.size(), 3, 2, SPLIT_DEFAULT, SHRINK_CENTROID);
    FnvDigest d;
    // Has to come before the first query: it starts the collected statistics anew and takes the
    // data size, which the next line reads back.
    reset_stats(data.size());
    d.integer(N_data_pts);
    std::vector<ZELidx> idx(4);
    std::vector<ZELdist> dist(4);
    int i = 0;
    for (const std::vector<double> &q0 : queries) {
        std::vector<double> q = q0;
        // The order per query is reset_counts, then the search and the counters, then
        // update_stats, which adds the counters to the totals. Without the reset the counts of
        // earlier queries could be added again.
        reset_counts();
        tree.zelkSearch(q.data(), 4, idx.data(), dist.data(), 0.0);
        // The library counts nothing itself: the caller's counts.
        N_visit_pts = ZELptsVisited;
        // Made-up values with different periods, so that the statistics differ from each other and
        // two swapped ones are noticed. Query 8 gives 8 % 7 = 1, 8 % 5 + 1 = 4, 8 % 3 = 2 and 11 *
        // 8 = 88.
        N_visit_lfs = i % 7;
        N_visit_spl = i % 5 + 1;
        N_visit_shr = i % 3;
        N_coord_hts = 3 * ZELptsVisited;
        N_float_ops = 11 * i;
        update_stats();
        average_err.addSample(0.01 * (i % 4));
        rank_err.addSample(i % 2);
        i++;
    }
    for (const SampStat *s : {&visit_lfs, &visit_spl, &visit_shr, &visit_nds, &visit_pts, &coord_hts, &float_ops,
                              &average_err, &rank_err})
        addSampStat(d, *s);
    for (ZELbool validate : {BOOL_FALSE, BOOL_TRUE}) {
        std::ostringstream text;
        // print_stats writes to std::cout, so its buffer is exchanged for that of text while it
        // runs.
        std::streambuf *console = std::cout.rdbuf(text.rdbuf());
        const std::streamsize precision = std::cout.precision();
        print_stats(validate);
        // Taken before the restore below, because a precision that print_stats leaves behind on
        // the stream is part of what is digested.
        d.integer(std::cout.precision());
        std::cout.precision(precision);
        // The old buffer must be back before text is destroyed at the end of the loop body;
        // otherwise std::cout would go on writing into a buffer that no longer exists, and the
        // digest line would be lost.
        std::cout.rdbuf(console);
        d.text(text.str());
    }
    emit("perfstats", d);
}

// ---------------------------------------------------------------------------
// The point-set utilities, splitting procedures and shrinking rules alone
// ---------------------------------------------------------------------------

std::vector<ZELidx> identity(int n) {
    // The starting order for the splitting functions, which rearrange the index array. Each test
    // that rearranges takes a new one, so its result does not depend on the tests before it.
    std::vector<ZELidx> idx(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) idx[static_cast<std::size_t>(i)] = i;
    return idx;
}

void addRect(FnvDigest &d, const ZELorthRect &r, int dim) {
    for (int j = 0; j < dim; j++) {
        d.real(r.low[j]);
        d.real(r.high[j]);
    }
}

void digestPointSetUtilities(const std::string &name, const PointData &data) {
    const int n = data.size(), dim = data.dim();
    ZELpointArray pa = data.points();
    FnvDigest d;
    // Used just for the measuring calls below: spread, extremes, enclosing box and cube.
    std::vector<ZELidx> idx = identity(n);
    for (int j = 0; j < dim; j++) {
        d.real(zelSpread(pa, idx.data(), n, j));
        ZELcoord lo, hi;
        zelMinMax(pa, idx.data(), n, j, lo, hi);
        d.real(lo);
        d.real(hi);
    }
    d.integer(zelMaxSpread(pa, idx.data(), n, dim));
    ZELorthRect box(dim), cube(dim);
    zelEnclRect(pa, idx.data(), n, dim, box);
    zelEnclCube(pa, idx.data(), n, dim, cube);
    addRect(d, box, dim);
    addRect(d, cube, dim);
    d.real(zelAspectRatio(dim, box));
    // The corners come from two boxes, the low one from the cube and the high one from the
    // bounding box. For 90 points this takes points 0, 7, ..., 84.
    for (int i = 0; i < n; i += 7) d.real(zelBoxDistance(pa[i], cube.low, box.high, dim));
    for (int i = 1; i < n; i += 5) d.real(zelDist(dim, pa[i - 1], pa[i]));
    // For n = 90 the low side gets 1, 30, 45 and 89 points. The set must have at least 3 points,
    // or n / 3 would be 0 and leave one side empty.
    for (int lowCount : {1, n / 3, n / 2, n - 1}) {
        for (int j = 0; j < dim; j += 2) {
            std::vector<ZELidx> m = identity(n);
            ZELcoord cut;
            zelMedianSplit(pa, m.data(), n, j, cut, lowCount);
            d.real(cut);
            for (ZELidx e : m) d.integer(e);
            int below, notAbove;
            // Runs on the array as the median split left it and with the cut found there, so the
            // order after it depends on both steps.
            zelPlaneSplit(pa, m.data(), n, j, cut, below, notAbove);
            d.integer(below);
            d.integer(notAbove);
            for (ZELidx e : m) d.integer(e);
            d.integer(zelSplitBalance(pa, m.data(), n, j, cut));
        }
    }
    // An inner box: the middle half of the bounding box.
    ZELorthRect inner(dim);
    // A quarter of the width is taken off each side: from 0 to 8 becomes 2 to 6.
    for (int j = 0; j < dim; j++) {
        inner.low[j] = box.low[j] + (box.high[j] - box.low[j]) / 4;
        inner.high[j] = box.high[j] - (box.high[j] - box.low[j]) / 4;
    }
    std::vector<ZELidx> m = identity(n);
    int inCount;
    zelBoxSplit(pa, m.data(), n, dim, inner, inCount);
    d.integer(inCount);
    for (ZELidx e : m) d.integer(e);
    int count;
    ZELorthHalfSpace *bounds;
    // The callee allocates bounds and this function has to free it. It is still needed for the way
    // back through zelBnds2Box, so the delete[] comes after that.
    zelBox2Bnds(inner, box, dim, count, bounds);
    d.integer(count);
    for (int b = 0; b < count; b++) {
        d.integer(bounds[b].cutDim);
        d.real(bounds[b].cutVal);
        d.integer(bounds[b].side);
    }
    ZELorthRect back(dim);
    zelBnds2Box(box, dim, count, bounds, back);
    addRect(d, back, dim);
    delete[] bounds;
    emit("geometry:" + name, d);

    // The position in this array is the number in the "rules:...:split" names. It is set here by
    // hand and the loop runs to 5, so an added procedure needs both changed.
    const ZELsplitProc procs[] = {kd_split, midpt_split, fair_split, sl_midpt_split, sl_fair_split};
    for (int p = 0; p < 5; p++) {
        FnvDigest s;
        for (ZELorthRect *cell : {&box, &cube}) {
            // Both cells start from the identity order, so the result for the cube does not depend
            // on what the split in the box did.
            std::vector<ZELidx> order = identity(n);
            int cutDim, lowCount;
            ZELcoord cutVal;
            procs[p](pa, order.data(), *cell, n, dim, cutDim, cutVal, lowCount);
            s.integer(cutDim);
            s.real(cutVal);
            s.integer(lowCount);
            for (ZELidx e : order) s.integer(e);
        }
        for (int shrink = SHRINK_NONE; shrink <= SHRINK_DEFAULT; shrink++) {
            std::vector<ZELidx> order = identity(n);
            ZELorthRect carved(dim);
            s.integer(selectDecomp(pa, order.data(), n, dim, cube, procs[p], static_cast<ZELshrinkRule>(shrink),
                                   carved));
            // The carved box and the order are hashed whichever decision came back, so an attempt
            // that ends in no shrink is also recorded in full.
            addRect(s, carved, dim);
            for (ZELidx e : order) s.integer(e);
        }
        std::vector<ZELidx> order = identity(n);
        ZELorthRect carved(dim);
        s.integer(tryCentroidShrink(pa, order.data(), n, dim, cube, procs[p], carved));
        addRect(s, carved, dim);
        for (ZELidx e : order) s.integer(e);
        emit("rules:" + name + ":split" + std::to_string(p), s);
    }
    std::vector<ZELidx> order = identity(n);
    ZELorthRect carved(dim);
    FnvDigest simple;
    // This rule takes no splitting procedure, so it is run once per data set, outside the loop
    // over procs.
    simple.integer(trySimpleShrink(pa, order.data(), n, dim, cube, carved));
    addRect(simple, carved, dim);
    for (ZELidx e : order) simple.integer(e);
    emit("rules:" + name + ":simpleShrink", simple);
}

void digestUtilities() {
    std::uint64_t seed = 9500;
    for (Shape shape : {Shape::Grid, Shape::Uniform, Shape::Clustered}) {
        for (int dim : {2, 3, 8}) {
            PointData data(shape, 90, dim, ++seed);
            digestPointSetUtilities(setName(shape, 90, dim), data);
        }
    }
    // Points bunched in one corner of a wide cell: the shrinking rules carve.
    PointData corner(Shape::Uniform, 90, 3, ++seed);
    // Point 0 goes to (100, 100, 100) and the other 89 shrink to a tenth of their coordinates. One
    // far point thus stretches the bounding box while nearly all points fill a small part of it.
    for (int i = 0; i < corner.size(); i++)
        for (int j = 0; j < 3; j++) corner[i][j] = i == 0 ? 100.0 : 0.1 * corner[i][j];
    digestPointSetUtilities("corner.d3.n90", corner);
}

// ---------------------------------------------------------------------------
// Dumps refused on reading
// ---------------------------------------------------------------------------

void digestRefusedDumps() {
    PointData data(Shape::Grid, 12, 2, 5001);
    ZELbd_tree tree(data.points(), data.size(), 2, 2, SPLIT_MIDPT, SHRINK_SIMPLE);
    // The base of the texts that are cut, extended or altered below. It comes from a small bd tree
    // with shrinking, so that a shrink record can occur in it.
    const std::string good = dumpText(tree, BOOL_TRUE, 17);
    // Names and texts for the reader. Whether a text is accepted is not assumed anywhere: the
    // outcome goes into the digest, so each line fixes what the reader makes of it today.
    std::vector<std::pair<std::string, std::string>> texts = {
        {"empty", ""},
        {"headerOnly", "#ZEL 0.1\n"},
        {"noPoints", dumpText(tree, BOOL_FALSE, 17)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"noFinalNewline", good.substr(0, good.size() - 1)},
        {"trailing", good + "leaf 0\n"},
        {"crlf", "#ZEL 0.1\r\n"},
        {"nan", "#ZEL 0.1\npoints 1 1\n0 nan\ntree 1 1 1\n"},
        {"badBucket", "#ZEL 0.1\npoints 1 1\n0 1\ntree 1 1 0\n"},
        {"emptyTree", "#ZEL 0.1\npoints 1 0\ntree 1 0 1\nnull\n"},
    };
    std::string swapped = good;
    const std::size_t at = swapped.find("shrink");
    // Replaces the first "shrink" with a word of the same six letters' length, so nothing else in
    // the text moves. If the dump had no such word, the case would read the unchanged text.
    if (at != std::string::npos) swapped.replace(at, 6, "splitz");
    texts.push_back({"badRecord", swapped});
    for (const auto &t : texts) {
        ZELdumpReadError error;
        std::unique_ptr<ZELdumpedTree> back = zelReadDump(t.second, error);
        FnvDigest d;
        d.integer(back != nullptr);
        d.integer(error.line);
        d.text(error.message());
        // If the text is accepted, the exact dump of what was read is hashed too, so a wrongly
        // read tree is told from a rightly read one.
        if (back) d.text(dumpText(back->tree(), BOOL_TRUE, 17));
        // The same text through the stream overload, with an error object of its own, so a
        // difference between the two ways of reading shows in this line.
        std::istringstream in(t.second);
        ZELdumpReadError streamError;
        std::unique_ptr<ZELdumpedTree> fromStream = zelReadDump(in, streamError);
        d.integer(fromStream != nullptr);
        d.text(streamError.message());
        emit("readdump:" + t.first, d);
    }
}

// ---------------------------------------------------------------------------
// The .C entry points, and the search state get_NN leaves behind
// ---------------------------------------------------------------------------

void digestGetNN(const std::string &name, const PointData &data, const std::vector<int> &mask, int k,
                 int visitLimit) {
    // The matrix has the selected columns where mask is 1, other columns of
    // noise, and a last column the call never reads.
    int ncol = static_cast<int>(mask.size()) + 1, nrow = data.size(), k1 = k;
    int dim = 0;
    // Counts entries equal to 1 only: the mask {1, 0, 1, 2, 1} gives 3. This must match the
    // dimension of data, whose coordinates are read through used below.
    for (int m : mask) dim += m == 1;
    std::vector<double> matrix(static_cast<std::size_t>(nrow) * ncol);
    int used = 0;
    for (int c = 0; c < ncol; c++) {
        // The test c + 1 < ncol comes first, so the mask is not read past its end for the extra
        // last column. With the mask {1, 0, 1, 2, 1}, columns 0, 2 and 4 get axes 0, 1 and 2, and
        // columns 1, 3 and 5 get noise such as 1000 * 1 + 5 for row 5 of column 1. The matrix is
        // stored column by column.
        const bool selected = c + 1 < ncol && mask[static_cast<std::size_t>(c)] == 1;
        for (int r = 0; r < nrow; r++)
            matrix[static_cast<std::size_t>(c) * nrow + r] = selected ? data[r][used] : 1000.0 * c + r;
        used += selected;
    }
    std::vector<int> maskCopy = mask;
    // An empty vector may have a null data pointer; one unselected entry makes sure there is
    // something to point to.
    if (maskCopy.empty()) maskCopy.push_back(0);
    std::vector<int> index(static_cast<std::size_t>(nrow) * k, -99);
    std::vector<double> dist(static_cast<std::size_t>(nrow) * k, -99.0);
    // Set before the call, since get_NN has no argument for a visit limit and can take it just
    // from the process-wide state.
    zelMaxPtsVisit(visitLimit);
    // A marker no search would leave as its count: if -5 is still there afterwards, the call did
    // not write the global.
    ZELptsVisited = -5;
    get_NN(matrix.data(), maskCopy.data(), &dim, &k1, &ncol, &nrow, index.data(), dist.data());
    FnvDigest d;
    for (int i : index) d.integer(i);
    for (double x : dist) d.real(x);
    // The four globals are hashed before the limit is lifted below, because ZELmaxPtsVisited is
    // one of them.
    d.integer(ZELptsVisited);
    d.integer(ZELkdDim);
    d.real(ZELkdMaxErr);
    d.integer(ZELmaxPtsVisited);
    zelMaxPtsVisit(0);
    emit("get_NN:" + name, d);
}

void digestEntryPoints() {
    std::uint64_t seed = 6000;
    struct Case {
        const char *name;
        Shape shape;
        int n, dim;
        // The number of entries equal to 1 has to be dim; other values stand for columns that are
        // not selected.
        std::vector<int> mask;
        int k, visitLimit;
    };
    const Case cases[] = {
        {"grid.d2.k3", Shape::Grid, 300, 2, {1, 1}, 3, 0},
        {"grid.d2.k10", Shape::Grid, 300, 2, {1, 1}, 10, 0},
        {"grid.d3.mask", Shape::Grid, 400, 3, {1, 0, 1, 2, 1}, 6, 0},
        {"uniform.d3.k1", Shape::Uniform, 500, 3, {1, 1, 1}, 1, 0},
        {"uniform.d3.k8", Shape::Uniform, 500, 3, {1, 1, 1}, 8, 0},
        {"uniform.d8.k4", Shape::Uniform, 400, 8, {1, 1, 1, 1, 1, 1, 1, 1}, 4, 0},
        {"grid.d10.k5", Shape::Grid, 300, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 5, 0},
        {"clustered.d3.k7", Shape::Clustered, 600, 3, {1, 1, 1}, 7, 0},
        {"far.d2.k4", Shape::Far, 300, 2, {1, 1}, 4, 0},
        {"uniform.d3.visitLimit25", Shape::Uniform, 500, 3, {1, 1, 1}, 10, 25},
        {"grid.d3.visitLimit9", Shape::Grid, 400, 3, {1, 1, 1}, 5, 9},
        {"grid.d2.largek", Shape::Grid, 700, 2, {1, 1}, kLargeKFrom, 0},
        {"uniform.d3.largek", Shape::Uniform, 800, 3, {1, 1, 1}, kLargeKFrom + 90, 300},
        {"one.row", Shape::Uniform, 1, 2, {1, 1}, 1, 0},
        {"k.equals.n", Shape::Uniform, 30, 3, {1, 1, 1}, 30, 0},
        {"no.rows", Shape::Uniform, 0, 2, {1, 1}, 2, 0},
    };
    for (const Case &c : cases) {
        // The seed follows the position in the table, starting at 6001, so new cases belong at the
        // end or the later hashes change.
        PointData data(c.shape, c.n, c.dim, ++seed);
        digestGetNN(c.name, data, c.mask, c.k, c.visitLimit);
    }
    FnvDigest d;
    // Zero, small values of both signs and the ends of the int range, each at six widths, which
    // makes 48 calls.
    for (int value : {0, 1, 6, -1, -6, 12345, INT_MAX, INT_MIN}) {
        for (int nbits : {0, 1, 3, 16, 31, 32}) {
            // One slot more than asked for, all set to -9. The last one is hashed as well, so a
            // write past nbits changes the digest; for nbits = 0 it is the only slot.
            std::vector<int> bits(static_cast<std::size_t>(nbits) + 1, -9);
            int v = value, nb = nbits;
            createBinary(&v, &nb, bits.data());
            for (int b : bits) d.integer(b);
        }
    }
    emit("createBinary", d);
}

// ---------------------------------------------------------------------------
// The fatal reports and warnings: each case runs in a process of its own
// (run.sh digests what it writes and its exit status)
// ---------------------------------------------------------------------------

struct FatalCase {
    const char *name;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it.
    void (*run)();
};

void buildOver(int n, int dim, int bucket, int split, int shrink, bool bd) {
    // The points are made with count and dimension brought into range, so that -1 becomes 0 points
    // and dimension 0 becomes 1. The constructor below gets the raw values, so it is the tree and
    // not the generator that meets the bad argument.
    PointData data(Shape::Grid, n < 0 ? 0 : n, dim < 1 ? 1 : dim, 77);
    if (bd)
        ZELbd_tree(data.points(), n, dim, bucket, static_cast<ZELsplitRule>(split), static_cast<ZELshrinkRule>(shrink));
    else
        ZELkd_tree(data.points(), n, dim, bucket, static_cast<ZELsplitRule>(split));
    // Reached just when the constructor returned, so the text in the captured output separates a
    // harmless case from a fatal one.
    std::cout << "built\n";
}

void searchBeyond(int which) {
    PointData data(Shape::Grid, 6, 2, 78);
    ZELkd_tree tree(data.points(), 6, 2, 1, SPLIT_DEFAULT);
    // Room for the 7 neighbours asked of 6 points, so a call that does not end the process still
    // has a slot for each.
    std::vector<ZELidx> idx(7);
    std::vector<ZELdist> dist(7);
    ZELpoint q = data[0];
    if (which == 0) tree.zelkSearch(q, 7, idx.data(), dist.data());
    if (which == 1) {
        DriverSettings opt;
        // One row of 7 per point of the tree, as the all-points driver fills it; the query driver
        // below gets one query and needs only the 7 slots above.
        std::vector<ZELidx> all(6 * 7);
        std::vector<ZELdist> alld(6 * 7);
        runAllKnn(tree, 7, all.data(), alld.data(), opt);
    }
    if (which == 2) runQueryKnn(tree, data.points(), 1, 7, idx.data(), dist.data(), DriverSettings());
    std::cout << "searched\n";
}

// The matrix is four by four. The last column is not read, so ncol = 4 leaves three selected
// columns and dim = 3 is the matching value; the cases each depart from that in one respect or
// another.
void getNNWith(int k, int dim, int ncol, int nrow) {
    std::vector<double> matrix(16, 1.0);
    for (int i = 0; i < 16; i++) matrix[static_cast<std::size_t>(i)] = i % 5;
    // 32 slots, more than the largest request in the table, 5 neighbours for 4 rows = 20.
    std::vector<int> mask(4, 1), index(32, -9);
    std::vector<double> dist(32, -9.0);
    get_NN(matrix.data(), mask.data(), &dim, &k, &ncol, &nrow, index.data(), dist.data());
    for (int i : index) std::cout << i << ' ';
    std::cout << '\n';
}

const FatalCase kFatalCases[] = {
    {"kd.bucket0", [] { buildOver(10, 2, 0, SPLIT_DEFAULT, 0, false); }},
    {"kd.negativeCount", [] { buildOver(-1, 2, 1, SPLIT_DEFAULT, 0, false); }},
    {"kd.dim0", [] { buildOver(10, 0, 1, SPLIT_DEFAULT, 0, false); }},
    {"kd.dim0.empty", [] { buildOver(0, 0, 1, SPLIT_DEFAULT, 0, false); }},
    {"kd.split9", [] { buildOver(10, 2, 1, 9, 0, false); }},
    {"kd.split9.empty", [] { buildOver(0, 2, 1, 9, 0, false); }},
    {"kd.split9.bucketAll", [] { buildOver(3, 2, 5, 9, 0, false); }},
    {"bd.split9", [] { buildOver(10, 2, 1, 9, SHRINK_SIMPLE, true); }},
    {"bd.shrink7", [] { buildOver(10, 2, 1, SPLIT_DEFAULT, 7, true); }},
    {"bd.shrink7.bucketAll", [] { buildOver(3, 2, 5, SPLIT_DEFAULT, 7, true); }},
    {"bd.shrinkMinus1", [] { buildOver(10, 2, 1, SPLIT_DEFAULT, -1, true); }},
    {"search.kAboveCount", [] { searchBeyond(0); }},
    {"allknn.kAboveCount", [] { searchBeyond(1); }},
    {"query.kAboveCount", [] { searchBeyond(2); }},
    {"get_NN.kAboveRows", [] { getNNWith(5, 3, 4, 4); }},
    {"get_NN.k0", [] { getNNWith(0, 3, 4, 4); }},
    {"get_NN.dimDiffers", [] { getNNWith(2, 2, 4, 4); }},
    {"get_NN.ncol0", [] { getNNWith(2, 0, 0, 4); }},
    {"get_NN.nrowNegative", [] { getNNWith(2, 3, 4, -1); }},
    {"createBinary.nbits33", [] {
         // One more than 32, the widest case that digestEntryPoints runs.
         int value = 5, nbits = 33;
         std::vector<int> bits(40, -9);
         createBinary(&value, &nbits, bits.data());
         std::cout << bits[0] << '\n';
     }},
    {"zelError.warning", [] { zelError("a warning", ERR_WARNING); std::cout << "returned\n"; }},
    {"zelError.null", [] { zelError(nullptr, ERR_WARNING); zelError(nullptr, static_cast<ZELerr>(5)); }},
    {"zelError.fatal", [] { zelError("the end", ERR_FATAL); }},
    {"queue.overflow", [] {
         // Room for two entries; the third push goes beyond the capacity.
         ZELboxQueue queue(2);
         for (int i = 0; i < 3; i++) queue.push(i, nullptr);
     }},
};

}  // namespace

// With no arguments: every digest line. "--fatal-cases" lists the fatal
// cases; "--fatal NAME" runs one.
int main(int argc, char **argv) {
    // Lists the names one per line, in table order, for a caller that then starts one process per
    // name.
    if (argc == 2 && std::string(argv[1]) == "--fatal-cases") {
        for (const FatalCase &c : kFatalCases) std::cout << c.name << '\n';
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--fatal") {
        for (const FatalCase &c : kFatalCases) {
            if (argv[2] == std::string(c.name)) {
                c.run();
                // A status of 0 with flushed output means the case returned. A fatal report ends
                // the process inside run and never gets here.
                std::cout.flush();
                return 0;
            }
        }
        // An unknown name gets status 2, apart from the 1 that a failed write gives below.
        // Arguments that match neither form, such as "--fatal" without a name, fall through to the
        // full run.
        std::cerr << "veltharix_digest: no fatal case " << argv[2] << '\n';
        return 2;
    }
    // Has to come before the first output to take effect. The fatal cases above run without it, so
    // std::cout stays in step there with what is written through C stdio.
    std::ios::sync_with_stdio(false);
    // The order of these calls is the order of the output lines, which are compared line for line.
    // Each section lifts the process-wide visit limit it sets, so the next one starts without it.
    sweepTrees();
    digestParallelBuild();
    digestDrivers();
    digestLargeK();
    digestPaced();
    digestStopped();
    digestPerfStats();
    digestUtilities();
    digestRefusedDumps();
    digestEntryPoints();
    std::cout.flush();
    // A failed write, for example on a full disk, leaves the stream in a failed state and gives
    // status 1, so that cut-off output does not pass for a complete digest.
    return std::cout ? 0 : 1;
}
