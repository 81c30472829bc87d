# Digests of everything the installed package's functions give back over a
# fixed table of calls: one line "<configuration> <md5>" per call. Each
# digest covers the exact bits of the result (integers, doubles, strings,
# names, dimensions, classes) and the warnings and error the call raised,
# so two builds of the package give equal lines exactly when they answer
# alike. Only the exported functions and the two .C entry points are
# called, never the internal routines, whose arguments are free to change.
#
# Run against an installed copy: R_LIBS=build/Rlib Rscript tools/digest/digest.R

suppressPackageStartupMessages(library(Veltharix))
options(warn = 1, Veltharix.progress = FALSE)

# --- Digests of R values ----------------------------------------------------

# Writes x to the connection as tagged bytes: its type, length and values,
# then its attributes by name (an external pointer is only tagged, its
# address changes from run to run).
encode <- function(x, con) {
    tag <- function(s) writeBin(charToRaw(paste0("<", s, ">")), con)
    type <- typeof(x)
    tag(type)
    writeBin(length(x), con)
    bare <- if (is.atomic(x)) as.vector(unclass(x)) else x  # writeBin takes plain vectors only
    switch(type,
           NULL = NULL,
           externalptr = NULL,
           logical = writeBin(as.integer(bare), con),
           integer = writeBin(bare, con),
           double = writeBin(bare, con),
           character = for (s in bare) {
               if (is.na(s)) tag("NA") else { writeBin(nchar(s, "bytes"), con); writeBin(charToRaw(s), con) }
           },
           list = for (e in x) encode(e, con),
           tag(paste("unhandled", type)))
    a <- attributes(x)
    if (length(a)) for (n in sort(names(a))) { tag(n); encode(a[[n]], con) }
}

md5_of <- function(x) {
    con <- rawConnection(raw(0), "wb")
    encode(x, con)
    bytes <- rawConnectionValue(con)
    close(con)
    file <- tempfile()
    on.exit(unlink(file))
    writeBin(bytes, file)
    unname(tools::md5sum(file))
}

# The value of expr with the conditions it signalled: each warning's and
# message's class and text, and the error's if it stopped.
outcome <- function(expr) {
    said <- list()
    value <- tryCatch(withCallingHandlers(expr,
        warning = function(w) { said[[length(said) + 1L]] <<- c(class(w)[1L], conditionMessage(w))
                                invokeRestart("muffleWarning") },
        message = function(m) { said[[length(said) + 1L]] <<- c(class(m)[1L], conditionMessage(m))
                                invokeRestart("muffleMessage") }),
        error = function(e) structure(list(class(e), conditionMessage(e)), class = "digest_error"))
    list(value = value, conditions = said)
}

emit <- function(name, expr) cat(name, " ", md5_of(outcome(expr)), "\n", sep = "")

# --- Data with fixed seeds ---------------------------------------------------

make_data <- function(shape, n, dim, seed) {
    set.seed(seed)
    x <- switch(shape,
                grid = matrix(as.double(sample(0:5, n * dim, replace = TRUE)), n, dim),
                uniform = matrix(runif(n * dim), n, dim),
                far = matrix(runif(n * dim, 0, 20000), n, dim),
                clustered = {
                    centres <- matrix(runif(5 * dim, 0, 50), 5, dim)
                    m <- centres[sample(5, n, replace = TRUE), , drop = FALSE] + runif(n * dim, 0, 0.01)
                    copies <- sample(n, n %/% 8)
                    m[copies, ] <- m[sample(n, length(copies)), ]
                    m
                })
    colnames(x) <- paste0("c", seq_len(dim))
    x
}

sets <- list(
    grid.d2 = make_data("grid", 300, 2, 11),
    grid.d3 = make_data("grid", 300, 3, 12),
    uniform.d3 = make_data("uniform", 400, 3, 13),
    uniform.d8 = make_data("uniform", 300, 8, 14),
    grid.d10 = make_data("grid", 250, 10, 15),
    clustered.d3 = make_data("clustered", 400, 3, 16),
    far.d2 = make_data("far", 200, 2, 17)
)
queries_for <- function(x, seed) {
    set.seed(seed)
    q <- rbind(x[sample(nrow(x), 40), , drop = FALSE],
               x[sample(nrow(x), 40), , drop = FALSE] + 0.5,
               matrix(runif(40 * ncol(x), min(x), max(x)), 40, ncol(x)))
    colnames(q) <- colnames(x)
    q
}

splits <- c("sl_midpt", "kd", "midpt", "fair", "sl_fair")
shrinks <- c("simple", "none", "centroid")

# --- nn_search ---------------------------------------------------------------

for (set in names(sets)) {
    x <- sets[[set]]
    for (split in splits)
        for (bucket in c(1, 3))
            emit(sprintf("nn_search:%s:kd:%s:bs%d", set, split, bucket),
                 nn_search(x, k = 4, tree = "kd", split = split, bucket_size = bucket))
    for (shrink in shrinks)
        for (split in c("sl_midpt", "fair"))
            emit(sprintf("nn_search:%s:bd:%s:%s", set, split, shrink),
                 nn_search(x, k = 4, tree = "bd", split = split, shrink = shrink, bucket_size = 2))
    for (bucket in 1:5)
        emit(sprintf("nn_search:%s:bs%d", set, bucket), nn_search(x, k = 3, bucket_size = bucket))
    for (search in c("standard", "priority"))
        for (eps in c(0, 0.5))
            for (threads in c(1L, 4L))
                for (k in c(1, 6))
                    emit(sprintf("nn_search:%s:%s:eps%g:k%d:threads%d", set, search, eps, k, threads),
                         nn_search(x, k = k, search = search, eps = eps, threads = threads))
    for (exclude in c("zero", "self"))
        for (cap in c("default", "Inf", "small")) {
            call <- list(x = x, k = 5, exclude = exclude, search = "standard")
            if (cap == "Inf") call$max_distance <- Inf
            if (cap == "small") call$max_distance <- if (set == "far.d2") 500 else 0.7
            for (threads in c(1L, 4L))
                emit(sprintf("nn_search:%s:exclude_%s:cap_%s:threads%d", set, exclude, cap, threads),
                     do.call(nn_search, c(call, threads = threads)))
        }
    # Every argument after x at its default: "auto"'s choice of road and tree.
    for (threads in c(1L, 4L))
        emit(sprintf("nn_search:%s:auto:threads%d", set, threads), nn_search(x, k = 5, threads = threads))
}
# The tie rules: one answer whatever the tree, on get_NN's road (its cap,
# given) and the index's (Inf), in Euclidean and Manhattan distance.
for (set in names(sets)) {
    x <- sets[[set]]
    for (ties in c("row", "all"))
        for (exclude in c("zero", "self"))
            for (cap in c("getnn", "Inf"))
                for (metric in c("euclidean", "manhattan"))
                    for (threads in c(1L, 4L)) {
                        call <- list(x = x, k = 5, exclude = exclude, ties = ties, metric = metric, threads = threads,
                                     bucket_size = 3)
                        call$max_distance <- if (cap == "Inf") Inf else sqrt(999999.99)
                        emit(sprintf("nn_search:%s:ties_%s:exclude_%s:cap_%s:%s:threads%d", set, ties, exclude, cap,
                                     metric, threads), do.call(nn_search, call))
                    }
    index <- nn_index(x, bucket_size = 5)
    q <- queries_for(x, 100 + nchar(set))
    for (ties in c("row", "all"))
        for (search in c("standard", "priority", "brute"))
            for (threads in c(1L, 4L))
                emit(sprintf("nn_query:%s:ties_%s:%s:threads%d", set, ties, search, threads),
                     list(nn_query(index, q, k = 5, ties = ties, search = search, threads = threads),
                          nn_query(index, q, k = 3, ties = ties, search = search, threads = threads,
                                   exclude = "zero", max_distance = if (set == "far.d2") 500 else 0.7)))
}
emit("nn_search:data.frame", {
    df <- as.data.frame(sets$grid.d3)
    df$label <- letters[(seq_len(nrow(df)) %% 26) + 1]
    rownames(df) <- paste0("r", seq_len(nrow(df)))
    list(nn_search(df, k = 3, columns = c("c3", "c1")), nn_search(df, k = 2, columns = 1:2, exclude = "self"))
})
emit("nn_search:list.columns", nn_search(sets$uniform.d3, k = 2, columns = c(3L, 1L)))
big <- make_data("grid", 700, 2, 21)
for (search in c("standard", "priority"))
    for (k in c(511, 512, 600))
        for (threads in c(1L, 4L))
            emit(sprintf("nn_search:largek:%s:k%d:threads%d", search, k, threads),
                 nn_search(big, k = k, search = search, threads = threads))

# --- nn_index, nn_query, nn_radius, dumps -------------------------------------

# An index's memory figure gets a line of its own (a change in how the tree
# is stored may move it while every answer stays): the summary without it,
# and the printed lines without the ones that show it.
shape_of <- function(index) {
    s <- summary(index)
    s[names(s) != "bytes"]
}
shown <- function(expr) grep("memory", capture.output(expr), value = TRUE, invert = TRUE)
memory_of <- function(index) list(summary(index)$bytes, grep("memory", capture.output(print(index)), value = TRUE),
                                  grep("memory", capture.output(print(summary(index))), value = TRUE))

index_settings <- list(
    kd.default = list(),
    kd.bs1 = list(bucket_size = 1),
    kd.fair.bs4 = list(split = "fair", bucket_size = 4),
    kd.midpt.bs5 = list(split = "midpt", bucket_size = 5),
    bd.centroid = list(tree = "bd", shrink = "centroid", split = "sl_fair", bucket_size = 2),
    bd.simple = list(tree = "bd", bucket_size = 3),
    bd.none.kd = list(tree = "bd", shrink = "none", split = "kd")
)
for (set in names(sets)) {
    x <- sets[[set]]
    q <- queries_for(x, 100 + nchar(set))
    cap <- if (set == "far.d2") 500 else 0.7
    for (setting in names(index_settings)) {
        at <- paste0(set, ":", setting)
        index <- do.call(nn_index, c(list(x = x), index_settings[[setting]]))
        emit(paste0("nn_index:", at), list(index[names(index) != "tree_pointer"], shape_of(index),
                                           shown(print(index)), shown(print(summary(index)))))
        emit(paste0("nn_index:", at, ":bytes"), memory_of(index))
        for (search in c("standard", "priority"))
            for (eps in c(0, 0.5))
                for (threads in c(1L, 4L)) {
                    opts <- sprintf("%s:%s:eps%g:threads%d", at, search, eps, threads)
                    emit(paste0("nn_query:", opts),
                         list(nn_query(index, q, k = 5, eps = eps, search = search, threads = threads),
                              nn_query(index, q, k = 5, eps = eps, search = search, threads = threads,
                                       exclude = "zero"),
                              nn_query(index, q, k = 3, eps = eps, search = search, threads = threads,
                                       max_distance = cap),
                              nn_query(index, q, k = 3, eps = eps, search = search, threads = threads,
                                       exclude = "zero", max_distance = cap)))
                    emit(paste0("nn_radius:", opts),
                         list(nn_radius(index, q, radius = cap, eps = eps, search = search, threads = threads),
                              nn_radius(index, q, radius = cap, max = 3, eps = eps, search = search,
                                        threads = threads),
                              nn_radius(index, q, radius = cap, count = TRUE, eps = eps, search = search,
                                        threads = threads),
                              nn_radius(index, q, radius = cap, max = 3, count = TRUE, eps = eps,
                                        search = search, threads = threads),
                              nn_radius(index, radius = cap, eps = eps, search = search, threads = threads),
                              nn_radius(index, radius = 0, count = TRUE, search = search, threads = threads),
                              nn_radius(index, q, radius = Inf, max = 2, search = search, threads = threads)))
                }
        emit(paste0("nn_query:", at, ":largek"), nn_query(index, q, k = min(nrow(x), 520), search = "priority"))
        file <- tempfile()
        nn_write_dump(index, file)
        text <- readLines(file)
        back <- nn_read_dump(file)
        emit(paste0("nn_write_dump:", at),
             list(text, back[names(back) != "tree_pointer"], shape_of(back), nn_query(back, q, k = 4),
                  nn_radius(back, q, radius = cap, max = 5), {
                      again <- tempfile()
                      nn_write_dump(back, again)
                      on.exit(unlink(again))
                      readLines(again)
                  }))
        unlink(file)
    }
}
emit("nn_query:data.frame", {
    index <- nn_index(as.data.frame(sets$uniform.d3), columns = c("c2", "c3"))
    q <- as.data.frame(queries_for(sets$uniform.d3, 7))[, c(3, 1, 2)]
    rownames(q) <- paste0("q", seq_len(nrow(q)))
    list(nn_query(index, q, k = 2), nn_radius(index, q, radius = 0.2), nn_radius(index, q, radius = 0.2, count = TRUE))
})

# The cells plot() draws (it returns them), on a device that draws nothing.
grDevices::pdf(NULL)
for (set in c("grid.d2", "far.d2", "clustered.d3")) {
    x <- sets[[set]][, 1:2]
    for (setting in names(index_settings)) {
        index <- do.call(nn_index, c(list(x = x), index_settings[[setting]]))
        file <- tempfile()
        nn_write_dump(index, file)
        back <- nn_read_dump(file)
        unlink(file)
        emit(sprintf("plot:%s:%s", set, setting),
             list(plot(index), plot(index, levels = 2, points = FALSE), plot(back)))
    }
}
invisible(grDevices::dev.off())

# Large enough for the build to run on several threads.
large <- make_data("uniform", 60000, 2, 31)
for (threads in c(1L, 4L)) {
    file <- tempfile()
    index <- nn_index(large, threads = threads)
    nn_write_dump(index, file)
    emit(sprintf("nn_index:large:threads%d", threads),
         list(readLines(file), shape_of(index), nn_query(index, large[1:2000, ], k = 3, threads = threads)))
    unlink(file)
    emit(sprintf("nn_search:large:threads%d", threads), nn_search(large, k = 3, threads = threads))
}

# --- Parallel slices on a cluster ---------------------------------------------

if (requireNamespace("parallel", quietly = TRUE)) {
    cl <- parallel::makePSOCKcluster(2)
    x <- sets$clustered.d3
    q <- queries_for(x, 9)
    index <- nn_index(x)
    emit("cluster:nn_search", list(nn_search(x, k = 4, cluster = cl),
                                   nn_search(x, k = 4, cluster = cl, exclude = "self", max_distance = Inf)))
    emit("cluster:nn_query", nn_query(index, q, k = 4, cluster = cl))
    emit("cluster:nn_radius", list(nn_radius(index, q, radius = 0.5, cluster = cl),
                                   nn_radius(index, q, radius = 0.5, count = TRUE, cluster = cl)))
    parallel::stopCluster(cl)
}

# --- Refused arguments: the messages ----------------------------------------

x <- sets$grid.d2
index <- nn_index(x)
refusals <- list(
    k.too.big = quote(nn_search(x, k = 301)),
    k.zero = quote(nn_search(x, k = 0)),
    bad.split = quote(nn_search(x, split = "median")),
    ambiguous.split = quote(nn_search(x, split = "sl")),
    abbreviated.split = quote(nn_search(x, k = 2, split = "f")),
    bad.tree = quote(nn_index(x, tree = "ball")),
    bad.eps = quote(nn_search(x, eps = -1)),
    bad.threads = quote(nn_search(x, threads = -2)),
    bad.bucket = quote(nn_index(x, bucket_size = 0)),
    bad.column = quote(nn_search(x, columns = 5)),
    bad.query.columns = quote(nn_query(index, x[, 1, drop = FALSE])),
    bad.radius = quote(nn_radius(index, radius = -1)),
    missing.radius = quote(nn_radius(index)),
    bad.max = quote(nn_radius(index, radius = 1, max = 0)),
    bad.exclude = quote(nn_search(x, exclude = "none")),
    bad.max_distance = quote(nn_search(x, max_distance = 0)),
    query.k = quote(nn_query(index, x, k = 1000)),
    not.index = quote(nn_query(list(), x)),
    bad.dump = quote(nn_read_dump(textConnection("#ZEL 0.1\npoints 1 1\n"))),
    plot.dim = quote(plot(nn_index(sets$grid.d3))),
    plot.levels = quote(plot(index, levels = -1)),
    create_binary.bits = quote(create_binary(5, 40))
)
for (n in names(refusals)) emit(paste0("refused:", n), eval(refusals[[n]]))

# --- The .C entry points -------------------------------------------------------

get_nn <- function(m, mask, k, rows = nrow(m), dim = sum(mask == 1L))
    .C("get_NN", m, as.integer(mask), as.integer(dim), as.integer(k), ncol(m), as.integer(rows),
       index = rep(-9L, max(rows * k, 1)), distance = rep(-9, max(rows * k, 1)), PACKAGE = "Veltharix")
with_last <- function(m) cbind(m, seq_len(nrow(m)) * 1000)
get_nn_cases <- list(
    grid.d2.k3 = list(with_last(sets$grid.d2), c(1, 1), 3),
    grid.d3.k8 = list(with_last(sets$grid.d3), c(1, 1, 1), 8),
    grid.d3.mask = list(with_last(sets$grid.d3), c(1, 0, 1), 4),
    grid.d3.mask2 = list(with_last(sets$grid.d3), c(2, 1, 1), 4),
    uniform.d3.k1 = list(with_last(sets$uniform.d3), c(1, 1, 1), 1),
    uniform.d8.k5 = list(with_last(sets$uniform.d8), rep(1, 8), 5),
    grid.d10.k6 = list(with_last(sets$grid.d10), rep(1, 10), 6),
    clustered.d3.k7 = list(with_last(sets$clustered.d3), c(1, 1, 1), 7),
    far.d2.k4 = list(with_last(sets$far.d2), c(1, 1), 4),
    largek = list(with_last(big), c(1, 1), 520),
    k.equals.n = list(with_last(sets$grid.d2[1:20, ]), c(1, 1), 20),
    no.rows = list(with_last(sets$grid.d2[0, ]), c(1, 1), 2),
    k.zero = list(with_last(sets$grid.d2), c(1, 1), 0),
    dim.differs = list(with_last(sets$grid.d2), c(1, 1), 2, dim = 1),
    k.above.n = list(with_last(sets$grid.d2[1:5, ]), c(1, 1), 6)
)
for (n in names(get_nn_cases)) {
    case <- get_nn_cases[[n]]
    emit(paste0("get_NN:", n), do.call(get_nn, case))
}
# A fresh call after the refusals answers as before.
emit("get_NN:after.refusals", do.call(get_nn, get_nn_cases$grid.d2.k3))
emit("createBinary", lapply(c(0L, 1L, 6L, -1L, -6L, 12345L, .Machine$integer.max, -.Machine$integer.max), function(v)
    lapply(c(0L, 1L, 3L, 16L, 31L, 32L), function(nb)
        list(.C("createBinary", v, nb, bits = integer(nb), PACKAGE = "Veltharix")$bits, create_binary(v, nb)))))
emit("createBinary:refused", .C("createBinary", 6L, 33L, bits = rep(-9L, 3), PACKAGE = "Veltharix"))
