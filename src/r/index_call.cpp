// The .Call routines behind nn_index(), nn_query() and nn_radius(): a tree
// built once over coordinates that R owns, kept behind an external pointer
// and searched many times.
//
// The coordinates are a dim x n double matrix (each column one point, so
// that the tree's row pointers point straight into it), held in the
// pointer's protected slot together with the leaf order and the tree
// settings (the pointer's tag only says that it is an index: see
// r/pointers.h). At the first build the tree is made over the rows in
// their own order, and then the matrix's columns are put in the order of
// the tree's leaves (as get_NN's job renumbers its points, for the cache:
// nearby leaves then hold nearby memory); `order` records which row each
// column is. A pointer that R restored from a saved index is null: the
// tree is made again over the rows in their own order (read through the
// leaf order), which is the same construction over the same points, hence
// the same tree and the same leaf order, checked against the saved one. What a saved index brings
// back is checked before it is built on (settings, leaf order, finite
// coordinates within the searched range): a damaged file is refused,
// saying what is wrong.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/allocation_failure.h"
#include "host/neighbour_job.h"
#include "kdtree/build_internal.h"
#include "r/arguments.h"
#include "r/boundary.h"
#include "r/index_view.h"
#include "r/large_pages.h"
#include "r/pointers.h"
#include "r/results.h"
#include "r/interrupt.h"
#include "r/progress.h"
#include "r/routines.h"
#include "r/tie_rule.h"
#include "veltharix.h"

extern "C" void Rf_onintr(void);

namespace {

struct TreeConfig {
    bool bdTree;
    ZELsplitRule split;
    ZELshrinkRule shrink;
    int bucketSize;
};

// The built index: the tree and its two numberings. Point i (the tree's
// numbering, leaf order) is the matrix column i and row rowOf[i]. An index
// read from a dump searches the dump's own tree and points instead, in the
// dump's numbering (rowOf is the identity).
struct IndexTree {
    int dim = 0;
    int n = 0;
    std::vector<ZELpoint> pts;     // the tree's point array
    std::vector<ZELidx> rowOf;
    std::vector<ZELpoint> rowPts;  // row r's point, for the rows' own queries
    std::unique_ptr<ZELkd_tree> built;
    std::unique_ptr<ZELdumpedTree> dumped;
    ZELkd_tree *tree = nullptr;    // the one of the two
};

// The index of the tree a dump describes; std::invalid_argument, saying
// where and why, when the text is not a dump the library could write.
std::unique_ptr<IndexTree> readIndex(const std::string &text) {
    ZELdumpReadError error;
    std::unique_ptr<ZELdumpedTree> dumped = zelReadDump(text, error);
    if (!dumped) throw std::invalid_argument("the dump is refused: " + error.message());
    std::unique_ptr<IndexTree> index(new IndexTree);
    ZELkd_tree &tree = dumped->tree();
    index->dim = tree.dim;
    index->n = tree.pointCount;
    if (index->n < 1) throw std::invalid_argument("the dump holds no points, and an index needs at least one");
    const std::size_t rows = static_cast<std::size_t>(index->n);
    index->rowOf.resize(rows);
    index->rowPts.assign(dumped->points(), dumped->points() + rows);
    for (std::size_t i = 0; i < rows; i++) index->rowOf[i] = static_cast<ZELidx>(i);
    index->tree = &tree;
    index->dumped = std::move(dumped);
    return index;
}

// The dump of the index's tree with its points, in the rows' numbering
// (points in row order, leaves naming rows), at full precision so that it
// reads back exactly. The tree's leaf-order numbering is swapped for the
// rows' for the moment of the dump.
std::string dumpIndex(IndexTree &index) {
    // Swaps the rows' numbering in, and the tree's back on the way out.
    class RowNumbering {
    public:
        RowNumbering(ZELkd_tree &tree, IndexTree &index)
            : tree_(tree), points_(tree.points), indices_(tree.indices, tree.indices + index.n) {
            for (int j = 0; j < index.n; j++) tree.indices[j] = index.rowOf[static_cast<std::size_t>(indices_[j])];
            tree.points = index.rowPts.data();
        }
        ~RowNumbering() {
            std::copy(indices_.begin(), indices_.end(), tree_.indices);
            tree_.points = points_;
        }
        RowNumbering(const RowNumbering &) = delete;
        RowNumbering &operator=(const RowNumbering &) = delete;

    private:
        ZELkd_tree &tree_;
        ZELpointArray points_;
        std::vector<ZELidx> indices_;
    };
    std::ostringstream out;
    out.precision(std::numeric_limits<double>::max_digits10);
    RowNumbering rows(*index.tree, index);
    index.tree->Dump(BOOL_TRUE, out);
    return out.str();
}

// The tree over the pts of config's kind, as its constructors build it,
// with the copy of the coordinates its construction streamed: point
// indices[i] at row i, the leaf order already (empty when the build did
// not stream, which it does whenever it cuts a cell). Null tree when
// options' callback stopped the construction.
std::unique_ptr<ZELkd_tree> buildTree(ZELpointArray pts, int dim, int n, const TreeConfig &config,
                                      const ZELbuildOptions &options, zel_geom::CoordRows &leafRows) {
    zel_build::BuildRequest request;
    request.split = config.split;
    request.bd = config.bdTree;
    request.shrink = config.shrink;
    request.options = options;
    try {
        std::unique_ptr<ZELkd_tree> tree(
            zel_build::skeletonOf(config.bdTree, pts, n, dim, config.bucketSize, options.threads));
        leafRows = zel_build::buildInto(*tree, request);
        return tree;
    } catch (const ZELbuildInterrupted &) {
        return nullptr;
    } catch (const zel_host::AllocationFailure &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw zel_host::AllocationFailure(zel_host::treeBytes(n, dim, config.bucketSize, config.bdTree),
                                          "the %s over %d points", config.bdTree ? "bd-tree" : "kd-tree", n);
    }
}

// Puts the dim x n matrix coords's columns in leaf order: column i takes
// row order[i]'s coordinates. From the build's own copy in that order
// when there is one: following the permutation's cycles in place instead
// made each read wait for the one before, at random places, and took as
// long as the construction itself at 10^7 rows (a second and a half, with
// no interrupt check). Otherwise (one leaf) one cycle at a time.
void intoLeafOrder(double *coords, std::size_t width, const ZELidx *order, std::size_t rows,
                   const zel_geom::CoordRows &leafRows) {
    if (leafRows.size() == rows * width) {
        std::copy(leafRows.begin(), leafRows.end(), coords);
        return;
    }
    std::vector<bool> placed(rows, false);
    std::vector<double> held(width);
    for (std::size_t start = 0; start < rows; start++) {
        if (placed[start]) continue;
        std::copy(coords + start * width, coords + (start + 1) * width, held.begin());
        std::size_t to = start;
        for (;;) {
            placed[to] = true;
            const std::size_t from = static_cast<std::size_t>(order[to]);
            if (from == start) {
                std::copy(held.begin(), held.end(), coords + to * width);
                break;
            }
            std::copy(coords + from * width, coords + (from + 1) * width, coords + to * width);
            to = from;
        }
    }
}

// Builds the tree over the n points of the dim x n matrix coords. When
// savedOrder is null the rows are the matrix's columns in their order, and
// the columns are then moved into leaf order; otherwise column i is row
// savedOrder[i] (a permutation, checked by the caller) and the leaf order
// must come out as savedOrder. Null when options' callback stopped the
// construction.
std::unique_ptr<IndexTree> buildIndex(double *coords, int dim, int n, const TreeConfig &config,
                                      const int *savedOrder, const ZELbuildOptions &options = ZELbuildOptions()) {
    std::unique_ptr<IndexTree> index(new IndexTree);
    index->dim = dim;
    index->n = n;
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t width = static_cast<std::size_t>(dim);
    std::vector<std::size_t> columnOf(rows);
    for (std::size_t i = 0; i < rows; i++) columnOf[savedOrder != nullptr ? savedOrder[i] : i] = i;
    index->pts.resize(rows);
    for (std::size_t r = 0; r < rows; r++) index->pts[r] = coords + columnOf[r] * width;
    decltype(columnOf)().swap(columnOf);
    // The columns read and numbered take as long as the build's own first
    // steps: Ctrl-C is asked about in between.
    if (options.interrupted != nullptr && options.interrupted(options.data)) return nullptr;
    zel_geom::CoordRows leafRows;
    index->built = buildTree(index->pts.data(), dim, n, config, options, leafRows);
    if (!index->built) return nullptr;
    ZELidx *order = index->built->indices;
    index->rowOf.assign(order, order + rows);

    if (savedOrder != nullptr) {
        for (std::size_t i = 0; i < rows; i++)
            if (order[i] != savedOrder[i])
                throw std::invalid_argument("`index` is damaged: its points do not build the tree it was saved with");
    } else {
        intoLeafOrder(coords, width, order, rows, leafRows);
    }
    decltype(leafRows)().swap(leafRows);
    // The tree's points become the columns in leaf order; the nodes still
    // see the same coordinates.
    for (std::size_t i = 0; i < rows; i++) {
        index->pts[i] = coords + i * width;
        order[i] = static_cast<ZELidx>(i);
    }
    index->rowPts.resize(rows);
    for (std::size_t i = 0; i < rows; i++) index->rowPts[static_cast<std::size_t>(index->rowOf[i])] = index->pts[i];
    index->tree = index->built.get();
    return index;
}

void finalizeIndex(SEXP ptr) { delete static_cast<IndexTree *>(vx_r::takeAddress(ptr)); }

// The tree settings an index keeps (bd-tree, split rule, shrink rule,
// bucket size), checked to be ones the library builds with: a saved index
// brings back whatever its file held.
TreeConfig readConfig(SEXP config) {
    if (TYPEOF(config) != INTSXP || XLENGTH(config) != 4) vx_r::refuse("`index` is damaged: its tree settings are missing");
    const int *c = INTEGER(config);
    if ((c[0] != 0 && c[0] != 1) || c[1] < SPLIT_KD || c[1] > SPLIT_DEFAULT || c[2] < SHRINK_NONE ||
        c[2] > SHRINK_DEFAULT || c[3] < 1)
        vx_r::refuse("`index` is damaged: its tree settings (%d, %d, %d, %d) are not ones nn_index() makes", c[0], c[1],
                     c[2], c[3]);
    return TreeConfig{c[0] == 1, static_cast<ZELsplitRule>(c[1]), static_cast<ZELshrinkRule>(c[2]), c[3]};
}

// The parts an index built by VX_index_build keeps in its pointer's
// protected slot, so that a restored one can be built again.
enum SavedPart { kPoints, kOrder, kConfig, kSavedParts };

// An index saved before its pointer had a tag of its own kept its tree
// settings in the tag, and its points and leaf order (or, read from a dump,
// the dump's text) in the protected slot. Such a pointer comes back from a
// file with a null address, so nothing of it is followed: its parts are
// moved into today's places, and it is rebuilt like any restored index.
void adoptEarlierForm(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) != nullptr || vx_r::hasTag(ptr, vx_r::PointerKind::Index))
        return;
    SEXP tag = R_ExternalPtrTag(ptr);
    SEXP prot = R_ExternalPtrProtected(ptr);
    if (tag == R_NilValue && TYPEOF(prot) == STRSXP && XLENGTH(prot) == 1) {
        vx_r::retag(ptr, vx_r::PointerKind::Index, prot);
    } else if (TYPEOF(tag) == INTSXP && XLENGTH(tag) == 4 && TYPEOF(prot) == VECSXP && XLENGTH(prot) == 2) {
        SEXP parts = PROTECT(Rf_allocVector(VECSXP, kSavedParts));
        SET_VECTOR_ELT(parts, kPoints, VECTOR_ELT(prot, 0));
        SET_VECTOR_ELT(parts, kOrder, VECTOR_ELT(prot, 1));
        SET_VECTOR_ELT(parts, kConfig, tag);
        vx_r::retag(ptr, vx_r::PointerKind::Index, parts);
        UNPROTECT(1);
    }
}

// The index behind ptr, built again when R restored it from a file (its
// address is null then). Anything else than a pointer this module made is
// refused, never followed.
IndexTree &indexOf(SEXP ptr) {
    adoptEarlierForm(ptr);
    if (!vx_r::hasTag(ptr, vx_r::PointerKind::Index))
        vx_r::refuse("`index` is not a Veltharix index: its tree pointer is %s, not one made by nn_index() or "
                     "nn_read_dump() (build the index again)",
                     TYPEOF(ptr) == EXTPTRSXP ? "another program's external pointer" : "not an external pointer");
    IndexTree *held = static_cast<IndexTree *>(vx_r::liveAddress(ptr));
    if (held != nullptr) return *held;

    SEXP prot = R_ExternalPtrProtected(ptr);
    if (TYPEOF(prot) == STRSXP && XLENGTH(prot) == 1 && STRING_ELT(prot, 0) != NA_STRING) {
        // Read from a dump: read it again.
        R_RegisterCFinalizerEx(ptr, finalizeIndex, TRUE);
        const char *text = CHAR(STRING_ELT(prot, 0));
        vx_r::runInCpp([&] {
            try {
                vx_r::setAddress(ptr, readIndex(text).release());
            } catch (const std::invalid_argument &e) {
                throw std::invalid_argument(std::string("`index` is damaged: the dump it was read from no longer reads: ") +
                                            e.what());
            }
        });
        return *static_cast<IndexTree *>(R_ExternalPtrAddr(ptr));
    }
    if (TYPEOF(prot) != VECSXP || XLENGTH(prot) != kSavedParts)
        vx_r::refuse("`index` is damaged: the points and tree settings it was saved with are missing");
    const TreeConfig config = readConfig(VECTOR_ELT(prot, kConfig));
    SEXP points = VECTOR_ELT(prot, kPoints);
    SEXP order = VECTOR_ELT(prot, kOrder);
    if (TYPEOF(points) != REALSXP || !Rf_isMatrix(points) || Rf_nrows(points) < 1 || Rf_ncols(points) < 1)
        vx_r::refuse("`index` is damaged: its saved points are not a double matrix of one column per row");
    const int dim = Rf_nrows(points);
    const int n = Rf_ncols(points);
    if (TYPEOF(order) != INTSXP || XLENGTH(order) != n)
        vx_r::refuse("`index` is damaged: its saved leaf order is not %d row numbers", n);
    const int *rows = INTEGER(order);
    char *seen = R_alloc(static_cast<std::size_t>(n), 1);  // R's memory: an R error may jump over it
    std::fill(seen, seen + n, 0);
    bool permutation = true;
    for (int i = 0; i < n && permutation; i++) {
        permutation = rows[i] >= 0 && rows[i] < n && !seen[rows[i]];
        if (permutation) seen[rows[i]] = 1;
    }
    if (!permutation) vx_r::refuse("`index` is damaged: its saved leaf order is not a permutation of its %d rows", n);
    double *coords = REAL(points);
    const double largest = vx_r::largestCoordinateOfAny(dim);
    const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(dim);
    for (std::size_t v = 0; v < values; v++)
        if (!(std::fabs(coords[v]) <= largest)) {
            char shown[64];
            vx_r::formatCoordinate(shown, sizeof shown, coords[v]);
            vx_r::refuse("`index` is damaged: its saved points hold %s, not a coordinate nn_index() keeps", shown);
        }
    R_RegisterCFinalizerEx(ptr, finalizeIndex, TRUE);
    // Built as nn_index() builds, Ctrl-C included: a stop leaves the
    // address null, to be built again by the next call.
    vx_r::ProgressBar bar(-1);  // never drawn: for its phase report
    bar.phase("building tree");
    ZELbuildOptions building;
    building.interrupted = vx_r::ProgressBar::interrupted;
    building.data = &bar;
    const bool built = vx_r::runInCpp([&] {
        std::unique_ptr<IndexTree> index = buildIndex(coords, dim, n, config, rows, building);
        if (!index) return false;
        vx_r::setAddress(ptr, index.release());
        return true;
    });
    if (!built) Rf_onintr();
    return *static_cast<IndexTree *>(R_ExternalPtrAddr(ptr));
}

// The query points: the rows of `query` over its columns `columns`
// (1-based, one per index dimension) copied point by point into R's
// transient memory; or, for a NULL query, the indexed rows themselves.
struct Queries {
    ZELpointArray points;
    int count;
};

Queries readQueries(SEXP query, SEXP columns, IndexTree &index, const ZELmetric &metric) {
    vx_r::checkTreeMagnitude(*index.tree, metric, "the index");
    if (Rf_isNull(query)) return Queries{index.rowPts.data(), index.n};
    const vx_r::Columns read = vx_r::readColumns(query, columns, "query", metric);
    if (read.dim != index.dim)
        vx_r::refuse("`query` must have the index's %d columns, not %d", index.dim, read.dim);
    const int nq = read.n;
    const std::size_t width = static_cast<std::size_t>(index.dim);
    double *coords = reinterpret_cast<double *>(R_alloc(static_cast<std::size_t>(nq) * width + 1, sizeof(double)));
    ZELpointArray points = reinterpret_cast<ZELpointArray>(R_alloc(static_cast<std::size_t>(nq) + 1, sizeof(ZELpoint)));
    for (int c = 0; c < index.dim; c++) {
        const double *column = read.values[c];
        for (int r = 0; r < nq; r++) coords[static_cast<std::size_t>(r) * width + c] = column[r];
    }
    for (int r = 0; r < nq; r++) points[r] = coords + static_cast<std::size_t>(r) * width;
    // The queries are read in the tree's leaf order, all over this block.
    vx_r::preferLargePages(coords, static_cast<std::size_t>(nq) * width * sizeof(double));
    return Queries{points, nq};
}

// The options every query routine shares; reportZero is R's own value.
ZELqueryOptions queryOptions(const vx_r::Options &given, bool reportZero) {
    ZELqueryOptions opt;
    opt.eps = vx_r::eps(given["eps"]);
    opt.search = vx_r::searchKind(given["search"]);
    opt.threads = vx_r::threads(given["threads"]);
    opt.reportZero = reportZero;
    return opt;
}

void finalizeLists(SEXP holder) { delete static_cast<ZELradiusLists *>(vx_r::takeAddress(holder)); }

void finalizeText(SEXP holder) { delete static_cast<std::string *>(vx_r::takeAddress(holder)); }

// The values under their names, as an integer or a double vector.
template <class Value>
SEXP namedValues(const char *const *names, const Value *values, int count) {
    constexpr bool whole = std::is_same<Value, int>::value;
    SEXP out = PROTECT(Rf_allocVector(whole ? INTSXP : REALSXP, count));
    SEXP outNames = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; i++) {
        if constexpr (whole)
            INTEGER(out)[i] = values[i];
        else
            REAL(out)[i] = values[i];
        SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    UNPROTECT(2);
    return out;
}

}  // namespace

void vx_r::checkIndexPointer(SEXP ptr) { indexOf(ptr); }

vx_r::IndexView vx_r::indexView(SEXP ptr) {
    IndexTree &index = indexOf(ptr);
    return IndexView{index.tree, index.n, index.dim, index.rowOf.data(), index.rowPts.data()};
}

extern "C" SEXP VX_index_build(SEXP x, SEXP columns, SEXP options) {
    static const char *const taken[] = {"bd_tree", "split", "shrink", "bucket_size", "threads", "progress", nullptr};
    const vx_r::Options opt(options, "VX_index_build", taken);
    // A tree serves every metric: its points are checked against the
    // metric of each search of it (readQueries).
    ZELmetric any;
    any.kind = ZELmetricKind::Linf;
    const vx_r::Columns read = vx_r::readColumns(x, columns, "x", any);
    const int n = read.n;
    const int dim = read.dim;
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_index_build"));
    ZELbuildOptions building;
    building.threads = vx_r::threads(opt["threads"]);
    building.interrupted = vx_r::ProgressBar::interrupted;
    building.data = &bar;

    SEXP config = PROTECT(Rf_allocVector(INTSXP, 4));
    const vx_r::TreeOptions rules = vx_r::treeOptions(opt);
    INTEGER(config)[0] = rules.bdTree;
    INTEGER(config)[1] = rules.split;
    INTEGER(config)[2] = rules.shrink;
    INTEGER(config)[3] = rules.bucketSize;
    SEXP points = PROTECT(Rf_allocMatrix(REALSXP, dim, n));
    SEXP order = PROTECT(Rf_allocVector(INTSXP, n));
    double *coords = REAL(points);
    const std::size_t width = static_cast<std::size_t>(dim);
    for (int c = 0; c < dim; c++) {
        const double *column = read.values[c];
        for (int r = 0; r < n; r++) coords[static_cast<std::size_t>(r) * width + c] = column[r];
    }
    SEXP prot = PROTECT(Rf_allocVector(VECSXP, kSavedParts));
    SET_VECTOR_ELT(prot, kPoints, points);
    SET_VECTOR_ELT(prot, kOrder, order);
    SET_VECTOR_ELT(prot, kConfig, config);
    SEXP ptr = PROTECT(vx_r::makePointer(vx_r::PointerKind::Index, prot, finalizeIndex));
    const TreeConfig tree = readConfig(config);
    int *orderOut = INTEGER(order);
    const bool built = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            bar.phase("building tree");
            std::unique_ptr<IndexTree> index = buildIndex(coords, dim, n, tree, nullptr, building);
            if (!index) return false;
            for (int i = 0; i < n; i++) orderOut[i] = index->rowOf[static_cast<std::size_t>(i)];
            vx_r::setAddress(ptr, index.get());
            index.release();
            return true;
        });
    });
    UNPROTECT(5);
    if (!built) Rf_onintr();
    return ptr;
}

extern "C" SEXP VX_index_knn(SEXP ptr, SEXP query, SEXP columns, SEXP options) {
    static const char *const taken[] = {"k", "eps", "search", "threads", "report_zero", "max_distance",
                                        "drop_self", "progress", "metric", "p", "ties", nullptr};
    const vx_r::Options given(options, "VX_index_knn", taken);
    vx_r::ProgressBar bar(vx_r::progressDelay(given["progress"], "VX_index_knn"));
    IndexTree &index = indexOf(ptr);
    const ZELmetric metric = vx_r::metric(given);
    const Queries queries = readQueries(query, columns, index, metric);
    char kRange[64];
    std::snprintf(kRange, sizeof kRange, "1 and the index's %d rows", index.n);
    const int kk = vx_r::wholeNumber(given["k"], "k", 1, index.n, kRange);
    vx_r::checkResultSize(queries.count, kk, "nrow(query)");
    const bool self = vx_r::flag(given["drop_self"], "drop_self") && Rf_isNull(query);
    ZELqueryOptions opt = queryOptions(given, vx_r::flag(given["report_zero"], "report_zero"));
    const double cap = vx_r::bound(given["max_distance"], "max_distance", 0, true);
    opt.metric = metric;
    opt.maxDist = vx_r::powered(opt.metric, cap);
    opt.rowOfPoint = index.rowOf.data();
    opt.unfilledIsMaxDist = false;
    bar.hook(opt.pacing);
    const vx_r::Ties rule = vx_r::ties(given);
    const int nq = queries.count;
    if (rule == vx_r::Ties::All) {
        SEXP holder = PROTECT(vx_r::tieListsHolder());
        bar.phase("searching", queries.count);
        const bool finished = vx_r::runInCpp([&] {
            return vx_r::showing(bar, [&] {
                return vx_r::queryKnnByRule(*index.tree, queries.points, nq, kk, self, 0, index.n, opt, rule,
                                            vx_r::appendTo(vx_r::tieListsOf(holder)), vx_r::ProgressBar::interrupted,
                                            &bar);
            });
        });
        if (!finished) {
            UNPROTECT(1);
            Rf_onintr();
        }
        SEXP result = vx_r::tieListsResult(holder);
        UNPROTECT(1);
        return result;
    }

    SEXP indexOut = PROTECT(vx_r::resultMatrix(INTSXP, nq, kk, sizeof(int)));
    SEXP distanceOut = PROTECT(vx_r::resultMatrix(REALSXP, nq, kk, sizeof(double)));
    int *idx = INTEGER(indexOut);
    double *dist = REAL(distanceOut);
    const std::size_t slots = static_cast<std::size_t>(nq) * static_cast<std::size_t>(kk);
    vx_r::preferLargePages(idx, slots * sizeof(int));
    vx_r::preferLargePages(dist, slots * sizeof(double));
    bar.phase("searching", queries.count);
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            // Asked of R directly, not through the bar: the phase's checks
            // (see ProgressBar::interrupted) are the searches' own.
            if (!vx_r::faultIn(idx, slots * sizeof(int), vx_r::userInterrupted, nullptr) ||
                !vx_r::faultIn(dist, slots * sizeof(double), vx_r::userInterrupted, nullptr))
                return false;
            // The rows' own searches leave their row out (a NULL query: row q first).
            if (rule == vx_r::Ties::Row)
                return vx_r::queryKnnByRule(*index.tree, queries.points, nq, kk, self, 0, index.n, opt, rule,
                                            vx_r::writeSlots(nq, kk, idx, dist), vx_r::ProgressBar::interrupted,
                                            &bar);
            return vx_r::queryKnn(*index.tree, queries.points, nq, kk, self, 0, index.n, opt, idx, dist,
                                  vx_r::ProgressBar::interrupted, &bar);
        });
    });
    if (!finished) {
        UNPROTECT(2);
        Rf_onintr();
    }
    SEXP result = vx_r::namedList(indexOut, "index", distanceOut, "distance");
    UNPROTECT(2);
    return result;
}

extern "C" SEXP VX_index_radius(SEXP ptr, SEXP query, SEXP columns, SEXP options) {
    static const char *const taken[] = {"radius", "max", "count", "eps", "search", "threads", "drop_self",
                                        "report_zero", "progress", "first_row", "metric", "p", "open", nullptr};
    const vx_r::Options given(options, "VX_index_radius", taken);
    vx_r::ProgressBar bar(vx_r::progressDelay(given["progress"], "VX_index_radius"));
    IndexTree &index = indexOf(ptr);
    const ZELmetric metric = vx_r::metric(given);
    const Queries queries = readQueries(query, columns, index, metric);
    // The query's rows are the indexed rows from firstRow on when the query
    // is NULL (from 0) or firstRow is given (a cluster worker's slice of
    // them); only then is there a row of its own to leave out.
    const int firstRow = Rf_isNull(query) ? 0 : vx_r::wholeNumber(given["first_row"], "first_row", -1, index.n - 1);
    if (firstRow > index.n - queries.count)
        vx_r::refuse("`first_row` = %d leaves no room for the query's %d rows among the index's %d", firstRow,
                     queries.count, index.n);
    // Left out at distance 0, a row's own entry needs no dropping.
    const bool reportZero = vx_r::flag(given["report_zero"], "report_zero");
    const bool self = vx_r::flag(given["drop_self"], "drop_self") && firstRow >= 0 && reportZero;
    const bool open = vx_r::flag(given["open"], "open");
    const int nq = queries.count;
    const vx_r::Radii radii = vx_r::radii(given["radius"], nq, metric, open);
    // 0: no cap, as nn_radius() passes a NULL `max`.
    int cap = vx_r::wholeNumber(given["max"], "max", 0, INT_MAX - 1);
    const bool countOnly = vx_r::flag(given["count"], "count");
    if (self && cap > 0 && cap < INT_MAX) cap++;
    // Unless left out, exact matches are reported at distance 0:
    // duplicates of a row are within any radius of it.
    ZELqueryOptions opt = queryOptions(given, reportZero);
    opt.metric = metric;
    opt.sqRadii = radii.each;
    opt.rowOfPoint = index.rowOf.data();  // the scan's ties by row
    bar.phase("searching", nq);
    bar.hook(opt.pacing);

    if (countOnly) {
        SEXP counts = PROTECT(Rf_allocVector(INTSXP, nq));
        int *out = INTEGER(counts);
        const bool finished = vx_r::runInCpp([&] {
            return vx_r::showing(bar, [&] {
                return zelQueryRadius(*index.tree, queries.points, nq, radii.all, cap, nullptr, out, opt,
                                      vx_r::ProgressBar::interrupted, &bar);
            });
        });
        if (!finished) {
            UNPROTECT(1);
            Rf_onintr();
        }
        if (self)
            for (int i = 0; i < nq; i++) out[i] = std::max(0, out[i] - 1);
        UNPROTECT(1);
        return counts;
    }

    // The points found are held by an external pointer until they are in
    // R's lists, so that an R error while making those frees them.
    SEXP holder = PROTECT(vx_r::makePointer(vx_r::PointerKind::RadiusLists, R_NilValue, finalizeLists));
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            std::unique_ptr<ZELradiusLists> lists(new ZELradiusLists);
            const bool done = zelQueryRadius(*index.tree, queries.points, nq, radii.all, cap, lists.get(), nullptr,
                                             opt, vx_r::ProgressBar::interrupted, &bar);
            vx_r::setAddress(holder, lists.get());
            lists.release();
            return done;
        });
    });
    if (!finished) {
        finalizeLists(holder);
        UNPROTECT(1);
        Rf_onintr();
    }
    const ZELradiusLists &lists = *static_cast<ZELradiusLists *>(R_ExternalPtrAddr(holder));
    SEXP indexOut = PROTECT(Rf_allocVector(VECSXP, nq));
    SEXP distanceOut = PROTECT(Rf_allocVector(VECSXP, nq));
    const ZELidx *rowOf = index.rowOf.data();
    for (int i = 0; i < nq; i++) {
        // Millions of small vectors take seconds: Ctrl-C lands here too (the
        // holder, left to R's collector, frees the lists).
        if ((i & 0x3fff) == 0x3fff) R_CheckUserInterrupt();
        const std::size_t first = lists.start[static_cast<std::size_t>(i)];
        const int found = static_cast<int>(lists.start[static_cast<std::size_t>(i) + 1] - first);
        const ZELidx *points = lists.idx.data() + first;
        const ZELdist *dist = lists.dist.data() + first;
        int skip = -1;
        if (self && found > 0) {
            skip = found - 1;
            for (int j = 0; j < found; j++)
                if (rowOf[points[j]] == firstRow + i) {
                    skip = j;
                    break;
                }
        }
        const int kept = found - (skip >= 0 ? 1 : 0);
        SEXP rows = Rf_allocVector(INTSXP, kept);
        SET_VECTOR_ELT(indexOut, i, rows);
        SEXP distances = Rf_allocVector(REALSXP, kept);
        SET_VECTOR_ELT(distanceOut, i, distances);
        int *rowsOut = INTEGER(rows);
        double *distOut = REAL(distances);
        for (int j = 0, to = 0; j < found; j++) {
            if (j == skip) continue;
            rowsOut[to] = rowOf[points[j]] + 1;
            distOut[to] = vx_r::rooted(metric, dist[j]);
            to++;
        }
    }
    finalizeLists(holder);
    SEXP result = vx_r::namedList(indexOut, "index", distanceOut, "distance");
    UNPROTECT(3);
    return result;
}

extern "C" SEXP VX_index_stats(SEXP ptr) {
    IndexTree &index = indexOf(ptr);
    ZELkdStats st;
    vx_r::runInCpp([&] { index.tree->getStats(st); });
    // What the index holds in memory: its coordinates (in R), the tree's
    // nodes, index array and point arrays, and the row numbering.
    const double n = index.n;
    const double nodes = st.leafCount * static_cast<double>(sizeof(ZELkd_leaf)) +
                         st.splitCount * static_cast<double>(sizeof(ZELkd_split)) +
                         st.shrinkCount * (static_cast<double>(sizeof(ZELbd_shrink)) +
                                           2.0 * index.dim * sizeof(ZELorthHalfSpace));
    const double bytes = n * index.dim * sizeof(double) + nodes + n * (sizeof(ZELidx) * 3 + sizeof(ZELpoint) * 2) +
                         2.0 * index.dim * sizeof(double);
    const char *names[] = {"dim", "points", "bucket_size", "leaves", "trivial_leaves", "splits", "shrinks", "depth",
                           "aspect_ratio", "bytes"};
    const double values[] = {static_cast<double>(st.dim), static_cast<double>(st.pointCount),
                             static_cast<double>(st.bucketSize), static_cast<double>(st.leafCount),
                             static_cast<double>(st.trivialLeafCount), static_cast<double>(st.splitCount),
                             static_cast<double>(st.shrinkCount), static_cast<double>(st.depth),
                             static_cast<double>(st.aspectRatioAvg), bytes};
    return namedValues(names, values, sizeof values / sizeof values[0]);
}

extern "C" SEXP VX_index_shape(SEXP ptr) {
    IndexTree &index = indexOf(ptr);
    int bdTree = 0;
    int split = NA_INTEGER;
    int shrink = NA_INTEGER;
    if (index.dumped) {
        bdTree = index.dumped->isBdTree();
    } else {
        // Built here: the settings are the ones indexOf() read to build it.
        const TreeConfig config = readConfig(VECTOR_ELT(R_ExternalPtrProtected(ptr), kConfig));
        bdTree = config.bdTree;
        split = config.split;
        shrink = config.shrink;
    }
    const char *names[] = {"points", "dim", "bd_tree", "bucket_size", "split", "shrink"};
    const int values[] = {index.n, index.dim, bdTree, index.tree->bucketSize, split, shrink};
    return namedValues(names, values, sizeof values / sizeof values[0]);
}

extern "C" SEXP VX_index_dump(SEXP ptr) {
    IndexTree &index = indexOf(ptr);
    // The text is made in C++ memory and copied into R's afterwards; the
    // holder frees it should that copy fail.
    SEXP holder = PROTECT(vx_r::makePointer(vx_r::PointerKind::DumpText, R_NilValue, finalizeText));
    vx_r::runInCpp([&] {
        std::unique_ptr<std::string> text(new std::string(dumpIndex(index)));
        vx_r::setAddress(holder, text.get());
        text.release();
    });
    const std::string &text = *static_cast<std::string *>(R_ExternalPtrAddr(holder));
    if (text.size() > static_cast<std::size_t>(INT_MAX)) vx_r::refuse("the dump is too large for an R string");
    SEXP out = PROTECT(Rf_ScalarString(Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8)));
    finalizeText(holder);
    UNPROTECT(2);
    return out;
}

extern "C" SEXP VX_index_read_dump(SEXP text) {
    if (TYPEOF(text) != STRSXP || XLENGTH(text) != 1 || STRING_ELT(text, 0) == NA_STRING)
        vx_r::refuse("VX_index_read_dump: the dump must be one string");
    // The text stays with the index, which reads it again after loading.
    SEXP ptr = PROTECT(vx_r::makePointer(vx_r::PointerKind::Index, text, finalizeIndex));
    const char *chars = CHAR(STRING_ELT(text, 0));
    vx_r::runInCpp([&] {
        std::unique_ptr<IndexTree> index = readIndex(chars);
        vx_r::setAddress(ptr, index.get());
        index.release();
    });
    const IndexTree &index = *static_cast<IndexTree *>(R_ExternalPtrAddr(ptr));
    SEXP shape = PROTECT(Rf_allocVector(INTSXP, 4));
    INTEGER(shape)[0] = index.n;
    INTEGER(shape)[1] = index.dim;
    INTEGER(shape)[2] = index.dumped->isBdTree();
    INTEGER(shape)[3] = index.tree->bucketSize;
    SEXP result = vx_r::namedList(ptr, "pointer", shape, "shape");
    UNPROTECT(2);
    return result;
}
