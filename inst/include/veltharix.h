// Veltharix: nearest-neighbour search for points in d-dimensional space.
//
// kd-trees and box-decomposition (bd) trees over a caller's point array,
// with five splitting rules and three shrinking rules, answering exact or
// eps-approximate k-nearest-neighbour queries by a depth-first (standard)
// or a best-first (priority) search, plus diagnostics: a readable listing,
// a dump format, tree-shape statistics and per-query performance figures.
//
// What every caller must know:
//  * Every distance the searches compare, take as a bound or report is a
//    SQUARED Euclidean distance, unless a re-entrant search context or a
//    driver (the additions below) is given another metric: then it is that
//    metric's powered form (ZELmetric), and names that say "squared"
//    (sqRadius, sqRadii) mean that form.
//  * A data point at squared distance exactly 0 from the query is never
//    reported: a query point is never its own neighbour, nor is any exact
//    duplicate of it. (A re-entrant search context may ask for them.)
//  * FAR_DISTANCE (999999.99) bounds every search while fewer than k
//    candidates are held, so a point at squared distance above it is never
//    reported. Unfilled result slots hold FAR_DISTANCE and NO_INDEX (-1).
//    (A re-entrant search context may set another bound, up to infinity.)
//  * Squared distances are summed in doubles and hold, to rounding, while
//    no coordinate difference exceeds about 1.3e154 in magnitude (the
//    square root of DBL_MAX; the sum of dim squares a little less): data
//    whose coordinates lie within +-6e153 keep every distance finite.
//    Beyond, a squared difference overflows to +infinity and the distance
//    with it: such a point is never within FAR_DISTANCE or any finite
//    bound, so it goes unreported (its row may be left without a
//    neighbour), and under an infinite bound it is left out or reported at
//    distance +infinity, unordered among its kind. At the other end,
//    differences below about 1e-162 square to 0: such points count as
//    exact duplicates. Nothing checks the range; scale the data to keep
//    within it. (The other metrics keep far larger coordinates finite, and
//    Minkowski's never underflows: see "Distances" below.)
//  * Points are plain arrays of doubles that the library never copies; a
//    tree keeps an index array into the caller's point array, which must
//    stay alive and unchanged for the tree's lifetime.
//  * Detected misuse is reported through zelError as fatal: one framed line
//    on standard error, then the process exits with status 1.
//  * The tree-based searches and the performance globals use process-wide
//    state: one search or construction at a time per process, unless the
//    re-entrant search contexts below are used.
//
// Sections, in the order a user needs them: geometry, kd-tree, search,
// bd-tree, diagnostics, host entry points; then, marked apart, the
// library's own additions (construction options and interrupts, the
// re-entrant search contexts, the drivers of many searches on several
// threads, reading dumps back).

#ifndef VELTHARIX_H
#define VELTHARIX_H

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// Internal to the library, named by a tree's protected members: declared
// before the exported part so that it stays hidden.
namespace zel_pool {
class NodeBlocks;
}

// The library is built with hidden symbols: what this header declares is
// its whole exported interface.
#pragma GCC visibility push(default)

// ===========================================================================
// Geometry: points, distances, rectangles, half-spaces, error reporting
// ===========================================================================
//
// A point is a double* to `dim` coordinates that does not know its
// dimension; a point array is a double** of row pointers; an index array is
// an int* of indices into a point array. A subset is always passed as
// (point array, index array, n) and means the points named by the first n
// entries of the index array. Operations that reorder a subset permute the
// index array only; points and row pointers never move. No operation in this
// section checks its arguments.

typedef double ZELcoord;            // one coordinate
typedef double ZELdist;             // a squared distance (another metric's powered form: ZELmetric)
typedef ZELcoord *ZELpoint;         // dim coordinates
typedef ZELpoint *ZELpointArray;    // row pointers
typedef ZELdist *ZELdistArray;
typedef int ZELidx;                 // index into a point array
typedef ZELidx *ZELidxArray;

// These two, ZELsplitRule and ZELshrinkRule are based on int, so that every
// int is a valid value of them: "not false", "any other severity" and the
// fatal reports of illegal rules are well defined for the unnamed values.
enum ZELbool : int { BOOL_FALSE = 0, BOOL_TRUE = 1 };
enum ZELerr : int { ERR_WARNING = 0, ERR_FATAL = 1 };

// Squared distance between p and q over all dim coordinates; 0 for dim <= 0.
ZELdist zelDist(int dim, ZELpoint p, ZELpoint q);

// New point of dim coordinates, each set to value. Free with zelDeallocPt.
ZELpoint zelAllocPt(int dim, ZELcoord value = 0);

// New point array: n row pointers plus one contiguous block of n * dim
// uninitialised coordinates (exactly two allocations); row i points to
// element i * dim of the block. Free with zelDeallocPts.
ZELpointArray zelAllocPts(int n, int dim);

// Frees p (if not null) and sets the caller's variable to null.
void zelDeallocPt(ZELpoint &p);

// Frees an array made by zelAllocPts: the coordinate block through row 0,
// then the row pointers; sets the caller's variable to null. A null array,
// and an array made by zelAllocPts(0, dim), are released without reading
// beyond the row-pointer array.
void zelDeallocPts(ZELpointArray &pa);

// New copy of the dim coordinates of source. Free with zelDeallocPt.
ZELpoint zelCopyPt(int dim, ZELpoint source);

// Writes p[0] .. p[dim-1] separated by single blanks, in the stream's
// current number format; nothing before, after, and no newline.
void zelPrintPt(ZELpoint p, int dim, std::ostream &out);

// Closed axis-aligned box. Owns both corners; never copied (a copy would
// free the corners twice), always passed by reference. Does not know its
// dimension. Expects low[i] <= high[i] but never checks it.
class ZELorthRect {
public:
    ZELpoint low;   // low corner
    ZELpoint high;  // high corner

    // Both corners all zero.
    explicit ZELorthRect(int dim);
    // Corners are fresh copies of l and h.
    ZELorthRect(int dim, ZELpoint l, ZELpoint h);
    ~ZELorthRect();

    ZELorthRect(const ZELorthRect &) = delete;
    ZELorthRect &operator=(const ZELorthRect &) = delete;

    // True when low[i] <= p[i] <= high[i] for every i (faces included);
    // stops at the first failing coordinate; a NaN coordinate never rejects.
    ZELbool inside(int dim, ZELpoint p) const;
};

// Copies source's corner coordinates into dest's existing corners.
void zelAssignRect(int dim, ZELorthRect &dest, const ZELorthRect &source);

// The half-space {x : x[cutDim] >= cutVal} (side +1) or
// {x : x[cutDim] <= cutVal} (side -1): one face of a shrinking box.
class ZELorthHalfSpace {
public:
    int cutDim;
    ZELcoord cutVal;
    int side;

    ZELorthHalfSpace() : cutDim(0), cutVal(0), side(0) {}
    ZELorthHalfSpace(int cd, ZELcoord cv, int sd) : cutDim(cd), cutVal(cv), side(sd) {}

    // True when x lies strictly outside; a point on the plane is inside.
    bool excludes(const ZELcoord *x) const {
        return (x[cutDim] - cutVal) * static_cast<double>(side) < 0;
    }
    // Squared distance from x to the bounding plane.
    ZELdist planeDistance(const ZELcoord *x) const {
        const ZELcoord diff = x[cutDim] - cutVal;
        return diff * diff;
    }
};

// Writes "ZEL: ERROR------->" msg "<-------------ERROR\n" (severity
// ERR_FATAL, then exits the process with status 1 through the normal exit
// path) or "ZEL: WARNING----->" msg "<-------------WARNING\n" (any other
// severity, then returns) to standard error. A null msg writes the framing
// with an empty message. In the R module (built with VELTHARIX_R_BUILD) the
// fatal line is thrown instead, as a C++ exception that the module's entry
// points turn into an R error, and warnings go to R's console.
void zelError(const char *msg, ZELerr level);

// --- Point-set utilities ----------------------------------------------------
// v(i) below is the coordinate (along the dimension in question) of the point
// named by entry i. Integer division truncates. Outside the stated
// guarantees (n < 1 where a first entry is read, lowCount outside 1..n-1)
// the operations return without reading outside the index array.

// Largest minus smallest v over the subset along d (needs n >= 1).
ZELcoord zelSpread(ZELpointArray pa, ZELidxArray pidx, int n, int d);
// Smallest and largest v along d (needs n >= 1).
void zelMinMax(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord &min, ZELcoord &max);
// Dimension of largest spread, the lowest on ties; 0 for n == 0 or dim <= 0.
int zelMaxSpread(ZELpointArray pa, ZELidxArray pidx, int n, int dim);
// Smallest rectangle enclosing the subset, written into box (needs n >= 1).
void zelEnclRect(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box);
// Enclosing rectangle grown to a cube about its centre (needs n >= 1).
void zelEnclCube(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box);
// Squared distance from q to the closed box [low, high]; 0 inside.
ZELdist zelBoxDistance(const ZELpoint q, const ZELpoint low, const ZELpoint high, int dim);
// Longest side over shortest side (inf or NaN for zero sides).
double zelAspectRatio(int dim, const ZELorthRect &box);
// Selection: afterwards entries 0..lowCount-1 name the lowCount smallest
// values with the largest of them at lowCount-1, entry lowCount the
// smallest of the rest, cutVal halfway between the two. Needs
// 1 <= lowCount <= n-1.
void zelMedianSplit(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord &cutVal, int lowCount);
// Three-way partition: [0, belowCount) < cutVal, [belowCount,
// notAboveCount) == cutVal, [notAboveCount, n) > cutVal.
void zelPlaneSplit(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal, int &belowCount,
                   int &notAboveCount);
// (number of entries with v < cutVal) - n / 2.
int zelSplitBalance(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal);
// Partition into inside (closed box) / outside; inCount = number inside.
void zelBoxSplit(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box, int &inCount);
// Allocates (new[]) and fills the half-spaces that cut inner out of outer,
// ascending dimension, low side first; the caller owns the array (delete[]),
// which is allocated even when count is 0.
void zelBox2Bnds(const ZELorthRect &inner, const ZELorthRect &outer, int dim, int &count,
                 ZELorthHalfSpace *&bounds);
// Writes into inner the outer box cut down by the count half-spaces.
void zelBnds2Box(const ZELorthRect &outer, int dim, int count, ZELorthHalfSpace *bounds, ZELorthRect &inner);

// ===========================================================================
// kd-tree: point sets, trees, nodes, construction, splitting rules
// ===========================================================================
//
// A tree owns its index array, its two bounding-box corners and its nodes; a
// split node owns its children except KD_TRIVIAL, the one shared empty leaf,
// which nobody deletes. Leaves point into the tree's index array.
//
// Construction always ends and its recursion depth is bounded (the two
// bounds, ZEL_MAX_RULE_DEPTH and ZEL_MAX_COINCIDENT_HALVINGS, are among the
// library's additions at the end):
//  * a cell where the rule's cut gives one side all the points without
//    shrinking that side's cell (a cut that makes no progress) is cut by
//    kd_split instead, which always gives both sides points; every other
//    cut of the rule is kept, also on coincident points (the sliding fair
//    rule peels them off one per level);
//  * a cut that leaves a side empty and hands a set of coincident points
//    whole to the other side only narrows their cell; once one such set
//    has been narrowed ZEL_MAX_COINCIDENT_HALVINGS times along one
//    dimension, its cells are cut by kd_split where the rule would narrow
//    them again (the midpoint rule would otherwise halve them until the
//    cell's side reaches the spacing of doubles, a thousand times and more);
//  * below depth ZEL_MAX_RULE_DEPTH every cell is cut by kd_split, so no
//    tree is deeper than ZEL_MAX_RULE_DEPTH + 31 inner nodes.
// The centroid shrinking rule stops its loop of cuts only where a cut makes
// no progress, or where it would narrow a coincident set's box more than
// ZEL_MAX_COINCIDENT_HALVINGS times along one dimension. Apart from these
// fallbacks every tree is exactly the one the chosen rules give.
//
// Arguments that can never build a tree are fatal, in the library's own
// framing: "Illegal bucket size" (below 1), "Illegal point count"
// (negative), "Illegal dimension" (below 1 with at least one point).

class ZELkd_node;
class ZELkdStats;
class ZELboxQueue;
class ZELminKList;
struct ZELkdSearchContext;
struct ZELprSearchContext;
struct ZELrsSearchContext;
struct ZELradiusResult;
struct ZELbuildOptions;

enum ZELsplitRule : int {
    SPLIT_KD = 0,        // kd_split
    SPLIT_MIDPT = 1,     // midpt_split
    SPLIT_FAIR = 2,      // fair_split
    SPLIT_SL_MIDPT = 3,  // sl_midpt_split
    SPLIT_SL_FAIR = 4,   // sl_fair_split
    SPLIT_DEFAULT = 5    // sl_midpt_split
};

// A splitting procedure: permutes the first n entries of the index array so
// that the first lowCount (0 <= lowCount <= n) are the low side (coordinate
// cutDim <= cutVal) and the rest the high side (>= cutVal). Reads the cell,
// never changes it or the points. Needs n >= 2 and dim >= 1.
typedef void (*ZELsplitProc)(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim,
                             int &cutDim, ZELcoord &cutVal, int &lowCount);

// Median along the dimension of greatest spread; both sides non-empty.
void kd_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
              ZELcoord &cutVal, int &lowCount);
// Midpoint of a long side; either side may be empty.
void midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                 ZELcoord &cutVal, int &lowCount);
// Aspect-ratio-bounded cut as close to the median as allowed.
void fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount);
// Midpoint slid to the nearest point; both sides non-empty.
void sl_midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                    ZELcoord &cutVal, int &lowCount);
// Fair cut slid to the nearest point when a side would be empty.
void sl_fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                   ZELcoord &cutVal, int &lowCount);

// Abstract searchable point set.
class ZELpointSet {
public:
    virtual ~ZELpointSet() {}
    // The k nearest points to q (see ZELkd_tree::zelkSearch).
    virtual void zelkSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps = 0.0) = 0;
};

// Abstract tree node. The six operations below are implemented by every
// node kind. Library additions: the pool allocation, and the
// context-taking search steps after the six, which serve the re-entrant
// searches (the k-nearest steps, whose code the global-state steps share,
// then the radius steps).
class ZELkd_node {
public:
    virtual ~ZELkd_node() {}
    // Library addition: nodes come from the library's node pool (dense 1 MiB blocks, no
    // per-node allocator header); they are still created with new and
    // deleted one by one, in any order, on any thread. A large tree's
    // constructor cuts its nodes from blocks of the tree's own, which its
    // destructor frees whole while root is the one built: a node below that
    // root must not be taken out to outlive the tree (replacing root itself
    // is fine; the nodes are then deleted one by one).
    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size) noexcept;
    // Standard search step on the global search state; boxDist is the
    // squared distance (or a lower bound) from the query to the node's cell.
    virtual void zel_search(ZELdist boxDist) = 0;
    // Priority search step on the global priority search state.
    virtual void zel_pri_search(ZELdist boxDist) = 0;
    // Accounts for this subtree in st; cell is the node's cell, possibly
    // narrowed during the call and restored before it returns.
    virtual void getStats(int dim, ZELkdStats &st, ZELorthRect &cell) = 0;
    // Readable listing of this subtree; level is the distance from the root.
    virtual void print(int level, std::ostream &out) = 0;
    // Dump records of this subtree, pre-order.
    virtual void dump(std::ostream &out) = 0;

    // Library additions: the same steps on a caller-owned search context.
    virtual void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) = 0;
    virtual void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) = 0;
    // Fixed-radius search steps, depth-first and best-first (see
    // ZELkd_tree::zelRadiusSearch); boxDist as for zel_search.
    virtual void zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) = 0;
    virtual void zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) = 0;
};

// A bucket of pointCount points: a run of the owning tree's index array,
// which the leaf neither owns nor frees.
class ZELkd_leaf : public ZELkd_node {
public:
    int pointCount;
    ZELidxArray bucket;

    ZELkd_leaf(int n, ZELidxArray b) : pointCount(n), bucket(b) {}
    ~ZELkd_leaf() override {}

    void zel_search(ZELdist boxDist) override;
    void zel_pri_search(ZELdist boxDist) override;
    void getStats(int dim, ZELkdStats &st, ZELorthRect &cell) override;
    void print(int level, std::ostream &out) override;
    void dump(std::ostream &out) override;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override;
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
};

// An axis-orthogonal cut of the node's cell. lowBound and highBound are the
// cell's extent along cutDim. Owns both children except KD_TRIVIAL.
class ZELkd_split : public ZELkd_node {
public:
    int cutDim;
    ZELcoord cutVal;
    ZELcoord lowBound;
    ZELcoord highBound;
    ZELkd_node *lowChild;   // points with coordinate cutDim <= cutVal
    ZELkd_node *highChild;  // points with coordinate cutDim >= cutVal

    ZELkd_split(int cd, ZELcoord cv, ZELcoord lv, ZELcoord hv, ZELkd_node *lc, ZELkd_node *hc)
        : cutDim(cd), cutVal(cv), lowBound(lv), highBound(hv), lowChild(lc), highChild(hc) {}
    ~ZELkd_split() override;

    void zel_search(ZELdist boxDist) override;
    void zel_pri_search(ZELdist boxDist) override;
    void getStats(int dim, ZELkdStats &st, ZELorthRect &cell) override;
    void print(int level, std::ostream &out) override;
    void dump(std::ostream &out) override;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override;
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
};

// The shared empty leaf (0 points, bucket = a static one-element array
// holding 0). Null until the first tree construction creates it; never freed.
extern ZELkd_leaf *KD_TRIVIAL;

// kd-tree over a caller's point array.
class ZELkd_tree : public ZELpointSet {
public:
    int dim;
    int pointCount;
    int bucketSize;
    ZELpointArray points;  // the caller's; not owned
    ZELidxArray indices;   // owned; a permutation of 0..pointCount-1
    ZELkd_node *root;      // owned; null when pointCount is 0
    ZELpoint boxLow;       // owned; tight bounding box; null when empty
    ZELpoint boxHigh;
    // Library addition: where points is null, point i's coordinates are
    // pointRows[i * dim .. i * dim + dim - 1] (not owned), as in the trees
    // the library's own jobs keep, which so save a point array of 8 bytes
    // a point. The context searches, the drivers and the listings read
    // either form; the global-state searches read points only, and must
    // not be run on a tree without it.
    const ZELcoord *pointRows = nullptr;

    // Builds a kd-tree over the first n points of pa. Fatal: an illegal
    // rule ("Illegal splitting method", only examined when n >= 1), and the
    // illegal sizes listed at the top of this section.
    ZELkd_tree(ZELpointArray pa, int n, int dd, int bs = 1, ZELsplitRule split = SPLIT_DEFAULT);
    // Library addition: the same tree, built as opt asks.
    ZELkd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, const ZELbuildOptions &opt);
    // Skeleton only: identity indices, no points, no root, no box.
    ZELkd_tree(int n, int dd, int bs = 1);
    ~ZELkd_tree() override;

    // Standard (depth-first) search: writes the squared distances (ascending)
    // and indices of the k nearest points at non-zero squared distance not
    // above FAR_DISTANCE into dd and nnIdx; unfilled slots hold FAR_DISTANCE
    // and NO_INDEX. eps >= 0 allows a relative error of (1 + eps). Fatal
    // "Requesting more near neighbors than data points" when k > pointCount
    // (so also for any k >= 1 on an empty tree). k <= 0 writes nothing.
    void zelkSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps = 0.0) override;
    // Priority (best-first) search with the same result layout. k above
    // pointCount is allowed (surplus slots unfilled). k <= 0 writes nothing;
    // on an empty tree every one of the k slots is left unfilled.
    virtual void zelkPriSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps = 0.0);
    // Tree-shape statistics.
    virtual void getStats(ZELkdStats &st);
    // Readable listing (with the points when withPts is not false). A tree
    // without its points (neither points nor pointRows) lists no point lines.
    virtual void Print(ZELbool withPts, std::ostream &out);
    // Dump format. A tree without a box writes no box lines; a tree without
    // its points writes a points header but no point lines.
    virtual void Dump(ZELbool withPts, std::ostream &out);

    // Library additions from here on: the same searches with their working
    // state in ctx instead of the process-wide globals, safe to run on many
    // threads against one tree; then the fixed-radius searches.
    // ctx's list must have capacity exactly k (and its queue at least
    // pointCount); both are cleared and reused, so one context serves a
    // thread's whole run of queries. ctx.maxPtsVisited is the visit limit;
    // ctx.reportZero and ctx.maxDist are the search options (see the
    // contexts): with their defaults the results, their order and the
    // visit count are those of the global-state searches above. Unfilled
    // slots hold NO_INDEX and the distance ctx.maxDist. q may be any point.
    void zelkSearch(ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                    double eps = 0.0) const;
    void zelkPriSearch(ZELprSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                       double eps = 0.0) const;

    // Fixed-radius search: the points at SQUARED distance <= sqRadius from
    // q (the boundary included; sqRadius may be 0 or +infinity; in the
    // context's metric, sqRadius and the distances are its powered form,
    // see ZELmetric), depth-first
    // (zelRadiusSearch) or best-first (zelRadiusPriSearch), both giving the
    // same sets. Returns how many were found. out, when not null, is
    // overwritten with them nearest first; among equal distances the order
    // is the one the search met them in. out null counts only.
    // maxCount > 0 keeps only the maxCount nearest (the count returned is
    // then at most maxCount; counting alone stops as soon as it is reached);
    // maxCount <= 0 keeps every one. Points at squared distance 0 are left
    // out unless ctx.reportZero. q may be any point, a stored one or not.
    // eps >= 0: with eps = 0 the answer is exact. With eps > 0 no point
    // beyond sqRadius is ever reported, and every point within a distance
    // of r / (1 + eps) is, r being the radius in the metric
    // (sqRadius / (1 + eps)^2 in squared form); those in between may be
    // missing. With maxCount the i-th reported
    // distance is at most (1 + eps) times the true i-th nearest's within
    // the radius, as for the k-nearest searches ((1 + eps)^2 in squared
    // form). sqRadius NaN finds
    // nothing. ctx is the caller's working state (its buffers are kept for
    // the next query); the tree is only read, so threads with a context
    // each may search one tree at once.
    int zelRadiusSearch(ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
                        ZELradiusResult *out, double eps = 0.0) const;
    int zelRadiusPriSearch(ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
                           ZELradiusResult *out, double eps = 0.0) const;

    // Construction's own: the blocks it cut a large tree's nodes from, and
    // the root it built (see ZELkd_node).
    zel_pool::NodeBlocks *ownBlocks = nullptr;
    ZELkd_node *builtRoot = nullptr;

protected:
    void SkeletonTree(int n, int dd, int bs);
};

// Builds the subtree over the first n entries of pidx, all inside cell,
// with at most bsp points per leaf. cell is narrowed in place and restored.
ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter);

// ===========================================================================
// Search: the candidate list, the cell queue, global state, visit limit
// ===========================================================================

const ZELdist FAR_DISTANCE = 999999.99;  // bound while fewer than k are held
const ZELidx NO_INDEX = -1;              // index of an unfilled result slot

// The k smallest (key, info) pairs seen so far, ascending by key, in an
// array of capacity + 1 entries (the last is a spare slot for the pair
// pushed out of a full list). Equal keys keep their insertion order; in a
// full list a key equal to the largest kept is dropped.
class ZELminKList {
public:
    struct Entry {
        ZELdist key;
        ZELidx info;
    };
    int capacity;
    int count;
    Entry *entries;

    explicit ZELminKList(int k) : capacity(k), count(0), entries(new Entry[static_cast<std::size_t>(k) + 1]) {}
    ~ZELminKList() { delete[] entries; }
    ZELminKList(const ZELminKList &) = delete;
    ZELminKList &operator=(const ZELminKList &) = delete;

    ZELdist kthKey() const { return count == capacity ? entries[capacity - 1].key : FAR_DISTANCE; }
    ZELdist keyAt(int i) const { return i < count ? entries[i].key : FAR_DISTANCE; }
    ZELidx infoAt(int i) const { return i < count ? entries[i].info : NO_INDEX; }
    void insert(ZELdist key, ZELidx info) {
        int i = count;
        for (; i > 0 && entries[i - 1].key > key; --i) entries[i] = entries[i - 1];
        entries[i].key = key;
        entries[i].info = info;
        if (count < capacity) ++count;
    }
    // Empties the list for reuse with the same capacity.
    void clear() { count = 0; }
};

// Bounded 1-based binary min-heap of (key, node) cells; does not own nodes.
// Fatal "Priority queue overflow." when pushed beyond capacity.
class ZELboxQueue {
public:
    struct Entry {
        ZELdist key;
        ZELkd_node *node;
    };
    int count;
    int capacity;
    Entry *heap;  // capacity + 1 entries, used from index 1

    explicit ZELboxQueue(int cap);
    ~ZELboxQueue();
    ZELboxQueue(const ZELboxQueue &) = delete;
    ZELboxQueue &operator=(const ZELboxQueue &) = delete;

    void push(ZELdist key, ZELkd_node *node);
    void popMin(ZELdist &key, ZELkd_node *&node);
    bool nonEmpty() const { return count != 0; }
    void clear() { count = 0; }
};

// Standard search state, set by every ZELkd_tree::zelkSearch.
extern int ZELkdDim;
extern ZELpoint ZELkdQ;
extern double ZELkdMaxErr;
extern ZELpointArray ZELkdPts;
extern ZELminKList *ZELkdPointMK;  // valid only while a search runs

// Priority search state, set by every ZELkd_tree::zelkPriSearch.
extern int ZELprDim;
extern ZELpoint ZELprQ;
extern double ZELprMaxErr;
extern ZELpointArray ZELprPts;
extern ZELboxQueue *ZELprBoxPQ;    // valid only while a search runs
extern ZELminKList *ZELprPointMK;  // valid only while a search runs

// Points examined by the last (or running) search of either kind.
extern int ZELptsVisited;
// Visit limit of both searches; 0 means none. Set with zelMaxPtsVisit.
extern int ZELmaxPtsVisited;
void zelMaxPtsVisit(int limit);

// ===========================================================================
// Box-decomposition tree
// ===========================================================================

enum ZELshrinkRule : int {
    SHRINK_NONE = 0,      // always split
    SHRINK_SIMPLE = 1,    // trySimpleShrink
    SHRINK_CENTROID = 2,  // tryCentroidShrink
    SHRINK_DEFAULT = 3    // trySimpleShrink
};

enum ZELdecompChoice { CHOICE_SPLIT = 0, CHOICE_SHRINK = 1 };

// A shrinking node: carves an inner box out of its cell. bounds are the
// inner box's sides that lie strictly inside the cell. Owns bounds
// (delete[]) and both children except KD_TRIVIAL.
class ZELbd_shrink : public ZELkd_node {
public:
    int boundCount;
    ZELorthHalfSpace *bounds;
    ZELkd_node *inChild;   // points inside the inner box; cell = inner box
    ZELkd_node *outChild;  // the other points; cell = this node's cell

    ZELbd_shrink(int nb, ZELorthHalfSpace *bds, ZELkd_node *ic, ZELkd_node *oc)
        : boundCount(nb), bounds(bds), inChild(ic), outChild(oc) {}
    ~ZELbd_shrink() override;

    void zel_search(ZELdist boxDist) override;
    void zel_pri_search(ZELdist boxDist) override;
    void getStats(int dim, ZELkdStats &st, ZELorthRect &cell) override;
    void print(int level, std::ostream &out) override;
    void dump(std::ostream &out) override;
    void zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) override;
    void zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
    void zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) override;
};

// bd-tree: a kd-tree whose construction may also shrink. Fatal "Illegal
// shrinking rule" at the first cell holding more than bs points when the
// shrink rule is not 0..3; otherwise as ZELkd_tree.
class ZELbd_tree : public ZELkd_tree {
public:
    ZELbd_tree(ZELpointArray pa, int n, int dd, int bs = 1, ZELsplitRule split = SPLIT_DEFAULT,
               ZELshrinkRule shrink = SHRINK_DEFAULT);
    // Library addition: the same tree, built as opt asks.
    ZELbd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, ZELshrinkRule shrink,
               const ZELbuildOptions &opt);
    ~ZELbd_tree() override;
};

// bd-tree recursion: like rkd_tree, asking the shrink rule at every cell.
ZELkd_node *rbd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter, ZELshrinkRule shrink);
// Applies the rule; on CHOICE_SHRINK inner holds the box to carve out.
ZELdecompChoice selectDecomp(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                             ZELsplitProc splitter, ZELshrinkRule shrink, ZELorthRect &inner);
// Shrink to the points' enclosing box when at least two sides of the cell
// leave a gap of half the box's longest side or more.
ZELdecompChoice trySimpleShrink(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                                ZELorthRect &inner);
// Split repeatedly toward the bulk of the points; shrink when that took
// more than four splits. The loop also stops at a split that reduces neither
// the point count nor the inner box, and once the points it keeps all
// coincide.
ZELdecompChoice tryCentroidShrink(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                                  ZELsplitProc splitter, ZELorthRect &inner);

// ===========================================================================
// Diagnostics: tree statistics, performance statistics
// ===========================================================================

// Tree-shape statistics. Counts are by reference: every link to KD_TRIVIAL
// counts once in trivialLeafCount. depth counts inner nodes on the longest
// root-to-leaf path.
class ZELkdStats {
public:
    int dim;
    int pointCount;
    int bucketSize;
    int leafCount;
    int trivialLeafCount;
    int splitCount;
    int shrinkCount;
    int depth;
    float aspectRatioSum;  // capped at 100 per leaf cell
    float aspectRatioAvg;  // aspectRatioSum / leafCount

    ZELkdStats() { reset(); }
    void reset(int d = 0, int n = 0, int bs = 0);
    void merge(const ZELkdStats &st);
};

// One sample statistic.
class SampStat {
public:
    int sampleCount;
    double sum;
    double sumSquares;
    double minValue;
    double maxValue;

    SampStat() { reset(); }
    void reset();
    void addSample(double x);
};

// Per-query counters; the library itself never counts.
extern int N_visit_lfs;
extern int N_visit_spl;
extern int N_visit_shr;
extern int N_visit_pts;
extern int N_coord_hts;
extern int N_float_ops;
extern int N_data_pts;  // set only by reset_stats

extern SampStat visit_lfs, visit_spl, visit_shr, visit_nds, visit_pts, coord_hts, float_ops, average_err,
    rank_err;

void reset_counts();
void reset_stats(int dataPts);
void update_stats();
void print_one_stat(const char *title, SampStat s, double div);
void print_stats(ZELbool validate);

// ===========================================================================
// Host entry points (R's .C interface)
// ===========================================================================

extern "C" {
// For every row of the column-major nrow x ncol matrix data, its k nearest
// other rows over the columns i < ncol - 1 whose mask[i] == 1: 1-based row
// numbers into nnIndex and Euclidean distances into nnDist at r * k + j.
// Unfilled slots: row 0 and distance sqrt(FAR_DISTANCE). A call whose dim
// differs from the number of selected columns, or with ncol < 1, nrow < 0
// or k < 1, is refused with a warning and writes nothing. k > nrow >= 1 is
// the fatal report "Requesting more near neighbors than data points",
// before anything is allocated.
void get_NN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex, double *nnDist);
// bits[nbits - 1 - j] = bit j of value's two's complement, most
// significant first; nothing for nbits <= 0. nbits above 32 is refused with
// a warning and writes nothing.
void createBinary(int *value, int *nbits, int *bits);
}

// ===========================================================================
// The library's own additions
// ===========================================================================
//
// Everything from here on, and the class members marked as additions above,
// goes beyond the specified interface; with their defaults, and unless named
// below, nothing in the specified part above behaves any differently.
// Where the library departs from the specified defaults:
//  * Threads: the specified library starts none. A construction taking
//    ZELbuildOptions, and the drivers of many searches (zelAllKnn,
//    zelQueryKnn, zelQueryRadius), run on the threads asked for (0: the
//    CPUs the process may use). The re-entrant context searches may run on
//    any threads at once; the global-state searches and construction
//    without options stay one at a time per process.
//  * Interrupts: those constructions and drivers ask a caller's callback
//    whether to stop (ZELinterruptPacing). A stopped driver returns false
//    with its results incomplete; a stopped construction throws
//    ZELbuildInterrupted, the one exception of the library's own (beside
//    the standard allocation failure, and std::system_error when a thread
//    cannot be started).
//  * Dumps: the specified library only writes them; zelReadDump reads one
//    back into a tree.
//  * The R build's fatal report: in the R module (built with
//    VELTHARIX_R_BUILD) a fatal zelError does not end the process: it
//    throws, and the module's entry points turn that into an R error with
//    the same text.

// ---------------------------------------------------------------------------
// Construction: its bounds, its options, its interrupt
// ---------------------------------------------------------------------------

// Depth below which construction stops asking the chosen rule and cuts
// by the median; far beyond any tree of points in general position.
const int ZEL_MAX_RULE_DEPTH = 1000;

// Cuts that narrow the cell of one set of coincident points without
// separating any of them, along any one dimension, that construction (and
// the centroid rule's loop) takes before it stops narrowing that set. Twenty
// covers every run that ends by itself within a few halvings (a midpoint
// that lands on the points after two, a fair cut that reaches the cell's
// face after three); a run that goes on is halving towards the spacing of
// doubles and would take a thousand levels more.
const int ZEL_MAX_COINCIDENT_HALVINGS = 20;

// How often a multi-threaded job's calling thread (or a construction's)
// asks its `interrupted` callback whether to stop: by the work done, not by
// queries, since one query may cost a microsecond or, among a million equal
// points, ten milliseconds. The thread counts the points its searches visit
// (plus one per query); after every `visits` of them it reads a steady
// clock, and it calls the callback once `milliseconds` have passed since
// the last call (0: at every clock read). While it waits for the other threads to finish,
// it calls the callback every `milliseconds` (at least 1).
//
// `progress`, when not null (and there is an interrupt callback), is called
// just before each of those calls, on the same thread, with progressData,
// the job's units finished so far on every thread (queries; they are
// counted per block of queries, so the count lags the work by at most a
// block per thread) and their total. The caller may show them; it costs
// the searches nothing.
struct ZELinterruptPacing {
    int visits = 16384;
    int milliseconds = 10;
    void (*progress)(void *progressData, long long done, long long total) = nullptr;
    void *progressData = nullptr;
};

// How a tree is constructed, beyond its rules: the tree itself is the same
// under every option.
struct ZELbuildOptions {
    // Threads that build the two sides of a cut at once (0: the CPUs the
    // process may use, as for the drivers below). The calling thread is
    // one of them.
    int threads = 1;
    // A side of a cut gets a thread of its own only when both sides hold at
    // least this many points (smaller subtrees are built faster than a
    // thread starts).
    int minPointsPerThread = 20000;
    // When not null, asked on the calling thread whether to stop, once
    // before the first cell is cut and then paced by the points the build
    // has partitioned (one point per point of each cell it cuts). On a stop every thread of the build ends at its next
    // cell, everything built is freed, and the constructor throws
    // ZELbuildInterrupted. Null: the build runs to its end, as without opt.
    bool (*interrupted)(void *) = nullptr;
    void *data = nullptr;
    ZELinterruptPacing pacing;
};

// Thrown by a constructor taking ZELbuildOptions when its `interrupted`
// callback said to stop; the tree holds nothing then.
struct ZELbuildInterrupted : std::exception {
    const char *what() const noexcept override { return "tree construction interrupted"; }
};

// ---------------------------------------------------------------------------
// Distances
// ---------------------------------------------------------------------------

// The distance a search measures. The searches compare, report and take
// bounds in its "powered form", which orders points as the distance does:
//  * L2 (the default): Euclidean; the powered form is the SQUARED distance,
//    as everywhere above;
//  * L1: Manhattan, the sum of absolute coordinate differences; the powered
//    form is the distance itself;
//  * Linf: maximum (Chebyshev), the largest absolute difference; the
//    powered form is the distance itself;
//  * Lp: Minkowski, for p >= 1 (any finite p, or +infinity), the p-th root
//    of the sum of the p-th powers of the absolute differences; the powered
//    form is the distance itself. It is summed scaled: each difference
//    joins the sum as big * (1 + (small / big)^p)^(1/p), big and small the
//    larger and the smaller of the two, so that no p-th power under- or
//    overflows and every distance is within a few units in the last place
//    of the exact one, for every p and at every magnitude (where a plain
//    sum of powers gives 0.075^300 = 0 and (5e102)^3 = infinity). p = 1, 2
//    and +infinity (or p >= 2^60, where the distance is the largest
//    difference to the last bit) are searched as L1, L2 and Linf.
// So a maxDist, sqRadius or FAR_DISTANCE bound is a powered distance in the
// metric of the search (FAR_DISTANCE bounds an L1, Linf or Lp distance by
// 999999.99 itself), and a result form with `euclidean` reports the
// distance itself: the square root for L2, the powered form as it is for
// L1, Linf and Lp.
//
// Where distances stay finite: a distance overflows only when it exceeds
// DBL_MAX, so with every coordinate within c (differences within 2c) no
// distance over dim dimensions can overflow while
//  * L2: 4 * dim * c^2 <= DBL_MAX (c about 6.7e153 in one dimension);
//  * L1: 2 * dim * c <= DBL_MAX (about 9e307 / dim);
//  * Linf: 2 * c <= DBL_MAX (about 9e307);
//  * Lp: 2 * dim^(1/p) * c <= DBL_MAX (between L1's and Linf's).
// Nothing checks the range here; the R functions refuse coordinates beyond
// 0.999999 times these bounds, each metric its own. eps keeps its meaning in every
// metric: a reported i-th distance is at most (1 + eps) times the true
// i-th nearest's. Construction does not depend on the metric: one tree
// serves searches in all of them. A search in another metric than L2 steps
// only into the library's own node kinds (leaves, split and shrinking
// nodes); a node of a class derived elsewhere is the fatal report
// "Search in another metric than L2 met a node of a foreign kind". A kind
// outside the four, or Lp with p below 1 or NaN, is the fatal report
// "Illegal metric".
enum class ZELmetricKind { L2, L1, Linf, Lp };
struct ZELmetric {
    ZELmetricKind kind = ZELmetricKind::L2;
    double p = 2.0;  // Lp only
};

// ---------------------------------------------------------------------------
// Re-entrant searches: their contexts and options
// ---------------------------------------------------------------------------

// Working state of one standard search, for the re-entrant path, with the
// search options last. The options' defaults are the library's rules, so
// that a context left at them searches exactly as the global-state search:
//  * reportZero: false leaves out every point at squared distance exactly 0
//    (the query itself and its exact duplicates); true reports them, at
//    distance 0, as any other point.
//  * maxDist: the largest (SQUARED, for L2) distance reported, FAR_DISTANCE by
//    default, any value up to +infinity. It plays FAR_DISTANCE's part: it
//    bounds the search while fewer than k candidates are held, no point
//    beyond it is reported, and unfilled result slots hold it (with
//    NO_INDEX). A point at exactly maxDist is reported when the search
//    reaches its cell, which it need not do while fewer than k are held:
//    for an inclusive bound use the radius search. A negative maxDist
//    reports nothing; it must not be NaN.
//  * metric: the distance measured, L2 by default. In another metric
//    every distance above (maxDist, the results, the cap) is that metric's
//    powered form (see ZELmetric), and the search walks the library's own
//    node kinds itself instead of calling their steps (which measure L2);
//    the visit count and limit keep their meaning.
struct ZELkdSearchContext {
    int dim;
    ZELpoint q;
    double maxErr;            // (1 + eps) in powered form: (1 + eps)^2 for L2
    ZELpointArray pts;
    ZELminKList *pointMK;
    int ptsVisited;
    int maxPtsVisited;        // 0: no limit
    bool reportZero = false;
    ZELdist maxDist = FAR_DISTANCE;
    ZELmetric metric{};  // the distance measured (see ZELmetric)
    const ZELcoord *pointRows = nullptr;  // the tree's pointRows, read where pts is null
};

// Working state of one priority search, for the re-entrant path; the
// options as for ZELkdSearchContext.
struct ZELprSearchContext {
    int dim;
    ZELpoint q;
    double maxErr;
    ZELpointArray pts;
    ZELboxQueue *boxPQ;
    ZELminKList *pointMK;
    int ptsVisited;
    int maxPtsVisited;
    bool reportZero = false;
    ZELdist maxDist = FAR_DISTANCE;
    ZELmetric metric{};
    const ZELcoord *pointRows = nullptr;
};

// The points one radius search found, nearest first: indices into the
// tree's point array and their SQUARED distances (powered, in the
// context's metric). Owned by the caller; the
// search resizes both vectors, so one result serves many queries.
struct ZELradiusResult {
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
};

// A caller's context for the radius searches: the three options first, which
// the caller sets and the searches only read, then the working state, which
// every search sets (and which the node steps read). It owns its buffers
// (the candidate list, the cell queue, the points found), made when a query
// first needs them and reused by later ones; so one context per thread
// serves any number of queries against any trees. Not copyable.
struct ZELrsSearchContext {
    bool reportZero = false;  // as in ZELkdSearchContext
    int maxPtsVisited = 0;    // visit limit as in ZELkdSearchContext; 0: none
    ZELmetric metric{};       // the distance measured; sqRadius is its powered form

    int dim = 0;
    ZELpoint q = nullptr;
    double maxErr = 1;        // (1 + eps) in powered form, as in ZELkdSearchContext
    ZELpointArray pts = nullptr;
    const ZELcoord *pointRows = nullptr;  // as in ZELkdSearchContext
    ZELdist sqRadius = 0;
    ZELminKList *pointMK = nullptr;  // the maxCount nearest, or null
    bool countOnly = false;
    int count = 0;                   // points counted (count-only searches)
    int countLimit = 0;              // counting stops here
    std::vector<ZELminKList::Entry> found;  // points found, in search order
    ZELboxQueue *boxPQ = nullptr;    // the best-first search's cells
    int ptsVisited = 0;

    ZELrsSearchContext() = default;
    ZELrsSearchContext(const ZELrsSearchContext &) = delete;
    ZELrsSearchContext &operator=(const ZELrsSearchContext &) = delete;

    std::unique_ptr<ZELminKList> ownedList;
    std::unique_ptr<ZELboxQueue> ownedQueue;
};

// ---------------------------------------------------------------------------
// Searches of many points on several threads
// ---------------------------------------------------------------------------

//
// Three drivers answer many searches at once against one tree, which they
// only read: zelAllKnn (every point of the tree, for its k nearest others),
// zelQueryKnn (the k nearest of each of a caller's query points) and
// zelQueryRadius (the points within a radius of each query). They share
// one way of working:
//  * The searches are the tree's re-entrant context searches (zelkSearch,
//    zelkPriSearch, zelRadiusSearch, zelRadiusPriSearch with a context of
//    the options asked): each answer, its order and its visit count are
//    those of that search alone, whatever the thread count.
//  * The visit limit of every search is opt.maxPtsVisited (0: none); the
//    drivers never read the global ZELmaxPtsVisited themselves. A new
//    ZELqueryOptions starts from the global's value at the time it is made
//    (so zelMaxPtsVisit, set before, still limits the query drivers), a new
//    ZELallKnnOptions from 0.
//  * The work is answered in the order of the tree's leaves (for locality)
//    and handed out to the threads in blocks from a shared counter, each
//    thread with its own search context; every answer is written to its
//    own place. A k-nearest query that repeats an earlier one's
//    coordinates exactly gets that one's answer (the same search would run).
//  * threads: 1 is the calling thread alone, n >= 2 that many in all (no
//    more than there are blocks of work), 0 the CPUs the process may use:
//    those of its affinity mask (sched_getaffinity), no more than its
//    cgroup's CPU quota allows (cgroup v2 cpu.max, v1 cpu.cfs_quota_us /
//    cpu.cfs_period_us), rounded up, at least 1.
//  * `interrupted`, when not null, is called on the calling thread only, as
//    opt.pacing says, also while that thread waits for the others; once it
//    returns true every thread stops after its current search, all are
//    joined, and the driver returns false with the results incomplete
//    (every answer written is whole). opt.pacing.progress, when set, is
//    told the searches finished.
//  * A failure on any thread (std::bad_alloc, or std::system_error when a
//    thread cannot be started) stops the others; it is rethrown on the
//    calling thread once every started thread has joined.

// The form in which the k-nearest drivers write their answers: nnIdx and
// dd hold n * k slots (n rows, k ranks). By default row r's rank j is at
// r * k + j, with 0-based point indices and SQUARED (powered) distances, the slots no
// point filled holding NO_INDEX and FAR_DISTANCE (zelQueryKnn: its cap).
struct ZELresultForm {
    // Slot of (row r, rank j): r + j * n instead of r * k + j.
    bool columnMajor = false;
    // When the tree's points are a renumbering of the caller's rows: point
    // p is row rowOfPoint[p], and is reported as that row. Null: point p is
    // row p.
    const ZELidx *rowOfPoint = nullptr;
    // A filled slot holds the point's row plus indexBase (1: R's row
    // numbers), and the powered distance (squared, for L2) or, when
    // `euclidean`, the distance itself: the powered form's root in the
    // search's metric (see ZELmetric), whichever that is; the name is
    // from when L2 was the only one. A slot that no point filled holds
    // unfilledIndex and unfilledDist as they are.
    ZELidx indexBase = 0;
    bool euclidean = false;  // report distances, not their powered form
    ZELidx unfilledIndex = NO_INDEX;
    ZELdist unfilledDist = FAR_DISTANCE;
};

// Which search a driver's queries get. Standard and Priority are the
// tree's depth-first and best-first searches; the options' older field
// `priority` = true still asks for Priority when `search` is Standard.
// Brute scans every point of the tree's point array instead of walking the
// tree (the tree is not read beyond it): exact, so eps does not apply, and
// `priority` and the visit limit are ignored (it visits every point).
// Its distances are bit for bit those of the tree's searches in the same
// metric (each coordinate's term joined in coordinate order, in double),
// so that a point found by both has the same distance; equal
// distances come out by row (the reported number, before indexBase),
// where the tree's order is the one its walk met them in. reportZero,
// maxDist (the cap is inclusive: a point at exactly maxDist is reported),
// the result form and the threads are as for the tree's searches. k above
// pointCount leaves the surplus slots unfilled, as for Priority. A point
// at NaN distance is never reported, and a NaN query finds nothing. A job
// copies the points for the scan (twice from 8 dimensions, where a centred
// copy filters them); the scan beats the tree from about 12 dimensions at
// 10^5 points and from 16 at any size measured (bench/README.md).
enum class ZELsearchKind { Standard, Priority, Brute };

// How zelAllKnn searches; the result form is the base's. reportZero and
// maxDist are the search contexts' options (see ZELkdSearchContext), at
// the library's rules by default: with reportZero each point is reported
// among its own neighbours, at distance 0. Unfilled slots hold the result
// form's unfilledDist, whatever maxDist is.
struct ZELallKnnOptions : ZELresultForm {
    ZELmetric metric{};         // the distance measured (see ZELmetric)
    double eps = 0.0;           // allowed relative error (0: exact)
    bool priority = false;      // best-first instead of depth-first search
    ZELsearchKind search = ZELsearchKind::Standard;  // see ZELsearchKind
    int threads = 1;            // see the top of this section
    int maxPtsVisited = 0;      // points one search may visit (0: no limit)
    ZELinterruptPacing pacing;  // when the interrupt check is called
    bool reportZero = false;    // report points at distance 0 too
    ZELdist maxDist = FAR_DISTANCE;  // the (powered) distance cap, up to +infinity
};

// For every point r of the tree's point array, its k nearest other points,
// each query being the very point stored in the tree (so, by the zero rule,
// never reported itself), written into nnIdx and dd in the form opt asks
// for; the rows are the tree's points (n = pointCount), or the rows
// rowOfPoint names. Results are identical to one zelkSearch (or
// zelkPriSearch) per row with a context of opt's visit limit, reportZero
// and maxDist (Brute:
// see ZELsearchKind). Fatal "Requesting more near neighbors than data
// points" for a standard search with k above the tree's pointCount, before
// any thread starts. k <= 0 writes nothing.
bool zelAllKnn(const ZELkd_tree &tree, int k, ZELidxArray nnIdx, ZELdistArray dd, const ZELallKnnOptions &opt,
               bool (*interrupted)(void *) = nullptr, void *data = nullptr);

// How zelQueryKnn and zelQueryRadius search. The result form (the base)
// is zelQueryKnn's only.
struct ZELqueryOptions : ZELresultForm {
    ZELmetric metric{};              // the distance measured (see ZELmetric)
    double eps = 0.0;                // allowed relative error (0: exact)
    bool priority = false;           // best-first instead of depth-first search
    ZELsearchKind search = ZELsearchKind::Standard;  // see ZELsearchKind
    int threads = 1;                 // see the top of this section
    int maxPtsVisited = ZELmaxPtsVisited;  // visit limit: see the top of this section
    ZELinterruptPacing pacing;       // when the interrupt check is called
    bool reportZero = false;         // report points at squared distance 0 too
    ZELdist maxDist = FAR_DISTANCE;  // k nearest only: the (SQUARED, powered) distance cap
                                     // (see ZELkdSearchContext), up to +infinity
    bool unfilledIsMaxDist = true;   // unfilled distance: maxDist (else unfilledDist)
    // Radius only: one radius per query, query i's (powered, as sqRadius)
    // being sqRadii[i], instead of zelQueryRadius's sqRadius for all. Null:
    // sqRadius for all. The caller's array, of nq entries, read while the
    // driver runs.
    const ZELdist *sqRadii = nullptr;
    // Radius only: the open ball, the points at distance strictly below the
    // radius, instead of the closed one (at most the radius). Exact: the
    // searches compare the very doubles they compute, so the open ball of r
    // is the closed ball of the double just below r (nothing for r = 0).
    bool openBoundary = false;
};

// The k nearest points of each of the nq queries (queries[i] has the tree's
// dim coordinates), ascending per query, written into nnIdx and dd in the
// form opt asks for, query i being row i (n = nq): by default SQUARED
// (powered) distances and 0-based indices, unfilled slots holding NO_INDEX and the
// distance opt.maxDist. Exactly what the context search (zelkSearch or
// zelkPriSearch with the options of opt) gives query by query (Brute: see
// ZELsearchKind). Fatal "Requesting more near neighbors than data points"
// for a standard search with k above the tree's pointCount, before any
// thread starts. k <= 0 or nq <= 0 writes nothing.
bool zelQueryKnn(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, ZELidxArray nnIdx, ZELdistArray dd,
                 const ZELqueryOptions &opt, bool (*interrupted)(void *) = nullptr, void *data = nullptr);

// The points within each query's radius, one query after the other in
// three flat arrays: query i's points are idx[start[i]] .. idx[start[i+1]-1]
// (start has nq + 1 entries), nearest first, with their SQUARED (powered)
// distances in dist at the same positions.
struct ZELradiusLists {
    std::vector<std::size_t> start;
    std::vector<ZELidx> idx;
    std::vector<ZELdist> dist;
};

// For each of the nq queries, the points at SQUARED distance <= sqRadius
// (see ZELkd_tree::zelRadiusSearch for eps, maxCount and the order), by the
// standard or the priority radius search (opt.priority), or the scan
// (opt.search Brute: exact, eps and the visit limit not applying, equal
// distances by row: rowOfPoint's when given, else by point index);
// opt.reportZero as there. In another metric (opt.metric) sqRadius and the
// distances reported are in that metric's powered form: for L1, Linf and
// Lp the radius itself. opt.sqRadii gives each query a
// radius of its own and opt.openBoundary leaves out the points at exactly
// the radius (< instead of <=), for the lists, the counts and capped lists
// alike. The rest of the result form and opt.maxDist are not used: the
// points are reported as 0-based indices of the tree's point array. lists,
// when not
// null, is overwritten with the points; counts, when not null, receives nq
// counts (with lists null only the counting is done, which is cheaper). On
// an interrupt lists is left holding no query (start = {0}) and counts has
// only the answered queries' entries written. The answers are gathered per
// block and joined once all threads are done, so the points found are held
// twice for a moment.
bool zelQueryRadius(const ZELkd_tree &tree, ZELpointArray queries, int nq, ZELdist sqRadius, int maxCount,
                    ZELradiusLists *lists, int *counts, const ZELqueryOptions &opt,
                    bool (*interrupted)(void *) = nullptr, void *data = nullptr);

// ---------------------------------------------------------------------------
// Reading a tree back from its dump
// ---------------------------------------------------------------------------

// zelReadDump rebuilds a kd-tree or bd-tree from the text that Dump wrote
// with its points section. The dump carries the points, so the result owns
// them: a ZELdumpedTree holds the point array and the tree over it and frees
// both (the tree first). The tree is a ZELbd_tree when the dump holds a
// shrink record and a ZELkd_tree otherwise; a bd-tree built without any
// shrink dumps exactly as a kd-tree and comes back as one, which behaves
// the same in every operation.
//
// The rebuilt tree holds exactly the values the text holds. A dump written
// at a precision of 17 significant digits (max_digits10) carries every
// double exactly, and then the rebuilt tree's Print, Dump (at any
// precision), getStats and both searches give exactly what the original
// tree gives. So does a dump at a lower precision whose every number was
// exactly representable there (small integers and halves, say). Any other
// dump rounds: the rebuilt tree is the tree of the rounded values. Its
// Print and Dump at the dump's own precision (up to 15 digits) still equal
// the original's, and so do the counts and depth of getStats, but the
// aspect ratios and the searches are those of the rounded points (and
// agree with a brute-force scan over them).
//
// "leaf 0" is the shared empty leaf KD_TRIVIAL wherever it stands (the
// library never makes another empty leaf), and a shrink's bound lines
// become its half-space array in their order; the inner box is the cell cut
// down by them, as in the original.
//
// Nothing in the text is trusted. The text is refused, with the line and
// the reason, unless it is a dump the library could have written:
//  * lines as Dump writes them: each ended by "\n", fields separated by
//    one blank, no blank at either end, integers in plain decimal, reals
//    finite (no NaN or infinity) and in decimal notation;
//  * the header "#ZEL 0.1", then the points section (points dim n, then
//    the lines 0 .. n-1 with dim coordinates each), then "tree dim n bs"
//    with the same dim and n and bs >= 1;
//  * for n = 0 the record "null" and nothing else; for n >= 1 the two box
//    lines, which must be the points' bounding box, and the node records;
//  * split: 0 <= cutDim < dim, lowBound and highBound equal to its cell's
//    extent along cutDim, lowBound <= cutVal <= highBound; shrink: at most
//    2 * dim bounds in ascending dimension, low side (+1) before high side
//    (-1) in each, none repeated, giving a non-empty inner box; a split or
//    shrink holds more than bs points, a leaf at most bs;
//  * the leaves name every point exactly once, each inside its leaf's
//    cell;
//  * no path holds more than ZEL_MAX_RULE_DEPTH + 31 inner nodes (no
//    construction goes deeper), and nothing follows the last record.
// No count in the text sizes an allocation before the text has shown it
// holds that many items. The reader never exits the process and throws
// nothing of its own; only the standard allocation failure can pass.

// Why a dump was refused: the 1-based line (one past the last line when
// the text ended too early) and the reason.
struct ZELdumpReadError {
    int line = 0;
    std::string reason;
    // "line <line>: <reason>"
    std::string message() const;
};

// A tree read back from its dump, with the point array it searches.
class ZELdumpedTree {
public:
    ~ZELdumpedTree();
    ZELdumpedTree(const ZELdumpedTree &) = delete;
    ZELdumpedTree &operator=(const ZELdumpedTree &) = delete;

    ZELkd_tree &tree() const { return *tree_; }
    ZELpointArray points() const { return points_; }
    // Whether the tree is a ZELbd_tree (the dump held a shrink record).
    bool isBdTree() const { return isBd_; }

private:
    friend std::unique_ptr<ZELdumpedTree> zelReadDump(const std::string &text, ZELdumpReadError &error);
    ZELdumpedTree(ZELpointArray points, ZELkd_tree *tree, bool isBd) : points_(points), tree_(tree), isBd_(isBd) {}

    ZELpointArray points_;  // owned: zelAllocPts
    ZELkd_tree *tree_;      // owned; its points are points_
    bool isBd_;
};

// The tree a dump describes, or null with error filled in.
std::unique_ptr<ZELdumpedTree> zelReadDump(const std::string &text, ZELdumpReadError &error);
// The same for the whole rest of the stream (read to its end).
std::unique_ptr<ZELdumpedTree> zelReadDump(std::istream &in, ZELdumpReadError &error);


#pragma GCC visibility pop

#endif  // VELTHARIX_H
