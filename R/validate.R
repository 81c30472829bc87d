# Argument checks shared by the exported functions. Each check either returns
# the value in the form the compiled code wants or stops with an error that
# names the argument and shows what it was given, before any compiled code
# runs. The .Call routines check their options again with the same messages
# (src/r/arguments.h), so that a direct call cannot crash them; the .C
# entry points cannot see the lengths of their vectors and trust them.

# Signals an error of class "veltharix_error" without the call, so that the
# message reads the same whichever function found the problem.
vx_stop <- function(...) {
    cond <- structure(class = c("veltharix_error", "error", "condition"),
                      list(message = paste0(...), call = NULL))
    stop(cond)
}

# A short description of a value for error messages: the value itself when
# it is a single plain number, string or logical, else what kind of object
# it is.
vx_describe <- function(value) {
    if (is.null(value)) return("NULL")
    if (is.factor(value)) return("a factor")
    if (is.data.frame(value)) return("a data frame")
    if (is.object(value)) return(sprintf("an object of class \"%s\"", class(value)[1L]))
    type <- typeof(value)
    an <- if (type %in% c("integer", "environment")) "an" else "a"
    if (is.matrix(value)) return(sprintf("%s %s matrix", an, type))
    if (is.array(value)) return(sprintf("a %d-dimensional %s array", length(dim(value)), type))
    if (is.atomic(value)) {
        if (length(value) == 0L) return(sprintf("an empty %s vector", type))
        if (length(value) > 1L) return(sprintf("%s %s vector of length %d", an, type, length(value)))
        if (is.character(value)) return(encodeString(value, quote = "\""))
        if (is.numeric(value) || is.logical(value)) return(format(value, digits = 15L))
        return(sprintf("%s %s value", an, type))
    }
    if (is.list(value)) return("a list")
    if (is.function(value)) return("a function")
    sprintf("an object of type %s", type)
}

# A single whole number in lower..upper, returned as an integer. The range
# is shown as range_text when given (for bounds that come from the data).
vx_whole_number <- function(value, arg, lower, upper, range_text = NULL) {
    ok <- is.numeric(value) && !is.object(value) && length(value) == 1L && is.null(dim(value)) &&
        !is.na(value) && value >= lower && value <= upper && value == trunc(value)
    if (!ok) {
        if (is.null(range_text)) range_text <- paste(format(lower, scientific = FALSE),
                                                     "and", format(upper, scientific = FALSE))
        vx_stop(sprintf("`%s` must be a whole number between %s, not %s", arg, range_text, vx_describe(value)))
    }
    as.integer(value)
}

# How a column of `x` is named in messages: its number, and its name when it
# has one.
vx_column_label <- function(x, j) {
    name <- colnames(x)[j]
    if (is.null(name) || is.na(name) || !nzchar(name)) return(as.character(j))
    sprintf("%d (%s)", j, encodeString(name, quote = "\""))
}

# One of the choices of argument `arg` of the exported function `fun` (the
# vector its formals give as the default, the default first; the first
# when the argument was left out), given in full or by an unambiguous
# abbreviation, as match.arg() takes it.
vx_choice <- function(value, arg, missing_arg, fun) {
    choices <- eval(formals(fun)[[arg]], baseenv())
    if (missing_arg) return(choices[1L])
    listed <- paste0("\"", choices, "\"", collapse = ", ")
    if (!is.character(value) || length(value) != 1L || is.na(value))
        vx_stop(sprintf("`%s` must be one of %s, not %s", arg, listed, vx_describe(value)))
    if (value %in% choices) return(value)
    matches <- choices[nzchar(value) & startsWith(choices, value)]
    if (length(matches) == 1L) return(matches)
    if (length(matches) > 1L)
        vx_stop(sprintf("`%s` = %s is ambiguous: it abbreviates %s", arg, vx_describe(value),
                        paste0("\"", matches, "\"", collapse = " and ")))
    vx_stop(sprintf("`%s` must be one of %s, not %s", arg, listed, vx_describe(value)))
}

# A single TRUE or FALSE.
vx_flag <- function(value, arg) {
    if (!is.logical(value) || length(value) != 1L || is.na(value) || !is.null(dim(value)))
        vx_stop(sprintf("`%s` must be TRUE or FALSE, not %s", arg, vx_describe(value)))
    value
}

# A single number of at least `lower` (or above it when `strict`), Inf
# allowed, NaN and NA not.
vx_bound <- function(value, arg, lower, strict = FALSE) {
    ok <- is.numeric(value) && !is.object(value) && length(value) == 1L && is.null(dim(value)) && !is.na(value) &&
        (if (strict) value > lower else value >= lower)
    if (!ok)
        vx_stop(sprintf("`%s` must be a single number %s %s (Inf allowed), not %s", arg,
                        if (strict) "above" else "of at least", format(lower), vx_describe(value)))
    as.double(value)
}

# The number of threads: a whole number from 1 up, or 0 or NA for every CPU the process may use.
vx_threads <- function(value) {
    if (length(value) == 1L && is.na(value) && (is.logical(value) || is.numeric(value))) return(0L)
    vx_whole_number(value, "threads", 0, 1024, "0 (every CPU the process may use) and 1024")
}

# The allowed relative error: a single finite number, at least 0.
vx_eps <- function(value) {
    ok <- is.numeric(value) && !is.object(value) && length(value) == 1L && is.null(dim(value)) && is.finite(value) &&
        value >= 0
    if (!ok) vx_stop(sprintf("`eps` must be a single finite number of at least 0, not %s", vx_describe(value)))
    as.double(value)
}

# The distance, as stats::dist() names it: list(name, p), `p` 2 unless the
# metric is "minkowski". Minkowski's p = 1, 2 and Inf are the manhattan,
# euclidean and maximum metrics themselves. `fun` lists the choices;
# `default` is the metric a left-out `metric` means (an index's own).
vx_metric <- function(metric, p, missing_metric, missing_p, fun, default = vx_euclidean) {
    name <- if (missing_metric) default$name else vx_choice(metric, "metric", FALSE, fun)
    if (missing_p) {
        p <- if (missing_metric) default$p else 2
    } else {
        ok <- is.numeric(p) && !is.object(p) && length(p) == 1L && is.null(dim(p)) && !is.na(p) && p >= 1
        if (!ok) vx_stop(sprintf("`p` must be a single number of at least 1 (Inf allowed), not %s", vx_describe(p)))
        if (name != "minkowski")
            vx_stop(sprintf("`p` applies to metric = \"minkowski\" only, not to metric = \"%s\"", name))
        p <- as.double(p)
    }
    if (name == "minkowski" && p %in% c(1, 2, Inf))
        name <- c("manhattan", "euclidean", "maximum")[match(p, c(1, 2, Inf))]
    if (name != "minkowski") p <- 2
    list(name = name, p = p)
}

vx_euclidean <- list(name = "euclidean", p = 2)

# How print() names a metric.
vx_metric_text <- function(metric) {
    if (metric$name == "minkowski") sprintf("minkowski, p = %s", format(metric$p)) else metric$name
}

# The radii of nn_radius(): one number, or one per query row (`rows`), each
# at least 0, Inf allowed.
vx_radii <- function(radius, rows) {
    if (length(radius) == 1L) return(vx_bound(radius, "radius", 0))
    if (!is.numeric(radius) || is.object(radius) || !is.null(dim(radius)) || length(radius) == 0L)
        vx_stop(sprintf("`radius` must be one number or one per query row (%d), not %s", rows, vx_describe(radius)))
    if (length(radius) != rows)
        vx_stop(sprintf("`radius` must be one number or one per query row (%d), not %d numbers", rows,
                        length(radius)))
    bad <- which(is.na(radius) | radius < 0)
    if (length(bad))
        vx_stop(sprintf("`radius` must hold numbers of at least 0 (Inf allowed), but element %d is %s", bad[1L],
                        vx_describe(radius[bad[1L]])))
    as.double(radius)
}
