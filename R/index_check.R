# The checks every function that takes an index makes first. An index is a
# list that R code can change, save and load: each field a function reads
# is checked to be of its kind and, for a local index, to agree with the
# tree behind its pointer as the compiled code reports it, so that a
# damaged index is refused naming the field and what it disagrees with
# rather than failing later in base R or in the graph's or plot's own code.

vx_check_index <- function(index) {
    if (!inherits(index, "nn_index") || !is.list(index))
        vx_stop("`index` must be an index made by nn_index(), not ", vx_describe(index))
    pointer <- index[["tree_pointer"]]
    if (typeof(pointer) != "externalptr")
        vx_damaged(sprintf("its `tree_pointer` is %s, not the external pointer of its tree", vx_describe(pointer)))
    # A pointer that is not one of this module's is refused here, saying so.
    shape <- vx_call_index_shape(pointer)
    vx_check_field_agrees(index, "size", shape[["points"]], "its tree holds %d points")
    vx_check_field_agrees(index, "dim", shape[["dim"]], "its tree has %d dimensions")
    vx_check_names_field(index, "columns", index$dim, "column names, one per dimension")
    vx_check_names_field(index, "rownames", index$size, "row names, one per row")
    tree <- if (shape[["bd_tree"]] == 1L) "bd" else "kd"
    vx_check_choice_field(index, "tree", tree, sprintf("its tree is a %s-tree", tree))
    vx_check_field_agrees(index, "bucket_size", shape[["bucket_size"]], "its tree's leaves hold up to %d points")
    # A tree read from a dump does not record its rules (NA).
    split <- if (is.na(shape[["split"]])) NA_character_ else names(vx_split_codes)[match(shape[["split"]], vx_split_codes)]
    vx_check_choice_field(index, "split", split,
                          if (is.na(split)) "its tree was read from a dump, which does not record the split rule"
                          else sprintf("its tree was built with split rule \"%s\"", split))
    shrink <- if (tree == "bd" && !is.na(shape[["shrink"]])) names(vx_shrink_codes)[match(shape[["shrink"]], vx_shrink_codes)]
    if (is.null(shrink)) vx_check_string_field(index, "shrink")
    else vx_check_choice_field(index, "shrink", shrink, sprintf("its tree was built with shrink rule \"%s\"", shrink))
    vx_index_metric(index)
    vx_check_kept_rows(index)
    invisible(index)
}

# An index built with na = "omit" numbers its rows among those of `x`:
# `rows` (increasing, one per indexed row) within `nrow`, and the row names
# of all of them. An index without `rows` has none of the three.
vx_check_kept_rows <- function(index) {
    rows <- index[["rows"]]
    if (is.null(rows)) {
        for (field in c("nrow", "all_rownames"))
            if (!is.null(index[[field]])) vx_damaged(sprintf("it has `%s` but no `rows`", field))
        return(invisible())
    }
    vx_check_whole_field(index, "nrow")
    if (!is.integer(rows) || is.object(rows) || length(rows) != index$size || anyNA(rows) ||
        (length(rows) && (rows[1L] < 1L || rows[length(rows)] > index$nrow)) || is.unsorted(rows, strictly = TRUE))
        vx_damaged(sprintf("its `rows` are %s, not %.0f increasing row numbers of its %.0f rows", vx_describe(rows),
                           as.double(index$size), as.double(index$nrow)))
    vx_check_names_field(index, "all_rownames", index$nrow, "row names, one per row of its data")
}

# The fields of a cluster index checked against each other (the shards'
# trees are on the workers); `here`: the index must also be one of this
# session, whose workers hold its shards (printing one needs not).
vx_check_cluster_index <- function(index, here = TRUE) {
    if (!inherits(index, "nn_cluster_index") || !is.list(index))
        vx_stop("`index` must be an index made by nn_index(), not ", vx_describe(index))
    vx_check_string_field(index, "session")
    vx_check_string_field(index, "origin")
    if (here && !identical(index$session, vx_session_token()))
        vx_stop(sprintf(paste("`index` is a cluster index made in another R session (%s): its shards lived on",
                              "that session's workers, and a saved cluster index keeps only their bounding boxes",
                              "and row counts; build it again with nn_index(..., cluster =)"),
                        index$origin))
    vx_check_string_field(index, "key")
    shards <- index$shards
    if (!is.list(shards) || is.object(shards))
        vx_damaged(sprintf("its `shards` are %s, not the list of its shards", vx_describe(shards)))
    size <- shards$size
    if (!is.numeric(size) || is.object(size) || !length(size) || anyNA(size) || any(size < 0) ||
        any(size != trunc(size)))
        vx_damaged(sprintf("its shards' sizes are %s, not row counts", vx_describe(size)))
    m <- length(size)
    vx_check_field_agrees(index, "size", sum(size), sprintf("its %d shard%s hold %%.0f rows", m,
                                                            if (m == 1L) "" else "s"))
    vx_check_whole_field(index, "dim")
    cluster <- index$cluster
    if (!is.list(cluster) || length(cluster) != m)
        vx_damaged(sprintf("its `cluster` is %s, not the cluster of its %d shard%s' workers", vx_describe(cluster),
                           m, if (m == 1L) "" else "s"))
    for (bound in c("lower", "upper")) {
        box <- shards[[bound]]
        if (!is.matrix(box) || !is.double(box) || nrow(box) != m || ncol(box) != index$dim || anyNA(box))
            vx_damaged(sprintf("its shards' %s bounds are %s, not a %d x %d matrix of coordinates", bound,
                               vx_describe(box), m, index$dim))
    }
    if (is.null(shards$rows)) {
        if (!is.numeric(shards$offset) || length(shards$offset) != m || anyNA(shards$offset))
            vx_damaged(sprintf("its shards' row offsets are %s, not %d numbers", vx_describe(shards$offset), m))
    } else if (!is.list(shards$rows) || length(shards$rows) != m ||
               !identical(as.numeric(lengths(shards$rows)), as.numeric(size)) ||
               !all(vapply(shards$rows, is.integer, NA)))
        vx_damaged(sprintf("its shards' row numbers are %s, not one integer vector per shard of its size",
                           vx_describe(shards$rows)))
    for (field in c("pid", "bytes"))
        if (!is.numeric(shards[[field]]) || length(shards[[field]]) != m || anyNA(shards[[field]]))
            vx_damaged(sprintf("its shards' `%s` are %s, not %d numbers", field, vx_describe(shards[[field]]), m))
    if (!is.character(shards$host) || length(shards$host) != m || anyNA(shards$host))
        vx_damaged(sprintf("its shards' hosts are %s, not %d host names", vx_describe(shards$host), m))
    if (!is.environment(index$traffic))
        vx_damaged(sprintf("its `traffic` is %s, not an environment", vx_describe(index$traffic)))
    vx_check_names_field(index, "columns", index$dim, "column names, one per dimension")
    vx_check_names_field(index, "rownames", index$size, "row names, one per row")
    vx_check_choice_field(index, "tree", c("kd", "bd"), "it is not one nn_index() builds")
    vx_check_choice_field(index, "from", c("matrix", "parts", "recut"), "it is not one nn_index() makes")
    vx_check_string_field(index, "split")
    vx_check_string_field(index, "shrink")
    vx_check_whole_field(index, "bucket_size")
    vx_index_metric(index)
    invisible(index)
}

vx_damaged <- function(what) vx_stop("`index` is damaged: ", what)

# A field that is not there is refused as missing.
vx_missing_field <- function(index, name) {
    if (is.null(index[[name]])) vx_damaged(sprintf("it has no `%s`", name))
}

vx_check_whole_field <- function(index, name) {
    vx_missing_field(index, name)
    value <- index[[name]]
    if (!is.numeric(value) || is.object(value) || length(value) != 1L || is.na(value) || value < 0 ||
        value != trunc(value) || value > .Machine$integer.max)
        vx_damaged(sprintf("its `%s` is %s, not a whole number", name, vx_describe(value)))
}

# A whole-number field that must equal `want` (what the tree or the shards
# say, shown by sprintf(what, want)).
vx_check_field_agrees <- function(index, name, want, what) {
    vx_check_whole_field(index, name)
    if (index[[name]] != want)
        vx_damaged(sprintf(paste0("its `%s` is %.0f, but ", what), name, as.double(index[[name]]), want))
}

# NULL, or a character vector of length `count`.
vx_check_names_field <- function(index, name, count, what) {
    value <- index[[name]]
    if (!is.null(value) && (!is.character(value) || is.object(value) || length(value) != count))
        vx_damaged(sprintf("its `%s` are %s, not NULL or %.0f %s", name, vx_describe(value), as.double(count), what))
}

vx_check_string_field <- function(index, name) {
    vx_missing_field(index, name)
    value <- index[[name]]
    if (!is.character(value) || is.object(value) || length(value) != 1L)
        vx_damaged(sprintf("its `%s` is %s, not a string", name, vx_describe(value)))
}

# A string field that must be one of `allowed` (NA allowed only when
# allowed is NA); `what` says why not.
vx_check_choice_field <- function(index, name, allowed, what) {
    vx_check_string_field(index, name)
    value <- index[[name]]
    if (!(value %in% allowed)) vx_damaged(sprintf("its `%s` is %s, but %s", name, vx_describe(value), what))
}
