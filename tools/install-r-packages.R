# Builds R packages and whatever they depend on from source, for
# tools/install-prerequisites.sh:
#
#   Rscript tools/install-r-packages.R LOG JOBS PKG...
#
# into the first library R may write to (the user's library, made if need
# be), from the configured repository. It prints a line per package and
# sends the compilers' output to LOG; when something cannot be built it
# stops with one line saying what to ask an administrator for.
#
# Dependencies are built one at a time, each with make -jJOBS, in an order
# that puts the ones known to need a system library first: when one of
# those cannot be built, the run ends in its first minute, not after twenty
# others.

args <- commandArgs(trailingOnly = TRUE)
log <- args[[1L]]
jobs <- args[[2L]]
wanted <- args[-(1:2)]
wanted <- wanted[!vapply(wanted, requireNamespace, logical(1L), quietly = TRUE)]
if (length(wanted) == 0L) quit(status = 0L)

# Debian's built packages, the one thing an administrator can give that
# needs no compiling here at all.
debs <- paste0("r-cran-", tolower(wanted))
ask_debs <- sprintf("Debian's built %s (sudo apt-get install --no-install-recommends %s)",
                    paste(debs, collapse = " "), paste(debs, collapse = " "))
give_up <- function(...) {
  message(...)
  quit(status = 1L)
}

# Packages that need a system library but can build a copy of their own:
# the setting that asks for it, used only where the system has none, the
# tool that build needs, and the Debian package that would spare it.
vendored <- list(
  fs = list(pkgconfig = "libuv", env = c(USE_BUNDLED_LIBUV = "1"), tool = "cmake", deb = "libuv1-dev")
)
has_pkgconfig <- function(name) {
  nzchar(Sys.which("pkg-config")) &&
    system2("pkg-config", c("--exists", name), stdout = FALSE, stderr = FALSE) == 0L
}

repos <- getOption("repos")
if (is.null(repos) || any(repos == "@CRAN@")) repos <- c(CRAN = "https://cloud.r-project.org")
repo_names <- paste(repos, collapse = ", ")

writable <- .libPaths()[file.access(.libPaths(), 2L) == 0L]
lib <- if (length(writable)) writable[[1L]] else Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) give_up("no R library to write to: set R_LIBS_USER to a folder of yours, or ask for ", ask_debs)
if (!dir.exists(lib) && !dir.create(lib, recursive = TRUE, showWarnings = FALSE))
  give_up("cannot make the R library ", lib, ": set R_LIBS_USER to a folder of yours, or ask for ", ask_debs)
.libPaths(c(lib, .libPaths()))

# The repository's index: a package too new for this R is left out of it.
db <- withCallingHandlers(
  tryCatch(available.packages(repos = repos, type = "source"),
           error = function(e) NULL),
  warning = function(w) invokeRestart("muffleWarning"))
if (is.null(db) || nrow(db) == 0L)
  give_up("cannot read the R package index of ", repo_names,
          ": check the network or options(repos), or ask for ", ask_debs)

# What is installed, the first copy on the library path counting.
inst <- installed.packages()
inst <- inst[!duplicated(inst[, "Package"]), , drop = FALSE]
have <- setNames(inst[, "Version"], inst[, "Package"])
base <- rownames(installed.packages(priority = "base"))

# "a, b (>= 1.0), c" into names with their version needs.
parse_deps <- function(fields) {
  items <- trimws(unlist(strsplit(fields[!is.na(fields)], ",")))
  items <- items[nzchar(items)]
  m <- regmatches(items, regexec("^([A-Za-z0-9.]+)\\s*(\\(\\s*([<>=]+)\\s*([^)]+?)\\s*\\))?", items))
  data.frame(name = vapply(m, `[`, "", 2L), op = vapply(m, `[`, "", 4L),
             version = vapply(m, `[`, "", 5L), stringsAsFactors = FALSE)
}
deps_of <- function(p) {
  d <- parse_deps(db[p, c("Depends", "Imports", "LinkingTo")])
  d[d$name != "R" & !(d$name %in% base), , drop = FALSE]
}
satisfied <- function(name, op, version) {
  if (is.na(have[name])) return(FALSE)
  if (!nzchar(op)) return(TRUE)
  do.call(op, list(package_version(have[[name]]), package_version(version)))
}

# Everything to build: the packages asked for, and each dependency that is
# missing or older than one of them needs.
needed_by <- setNames(wanted, wanted)
todo <- character()
queue <- wanted
while (length(queue)) {
  p <- queue[[1L]]
  queue <- queue[-1L]
  if (p %in% todo) next
  if (!(p %in% rownames(db)))
    give_up(sprintf("the R package %s%s is not in %s for R %s: ask for %s", p,
                    if (p %in% wanted) "" else paste0(" (needed by ", needed_by[[p]], ")"),
                    repo_names, getRversion(), ask_debs))
  todo <- c(todo, p)
  d <- deps_of(p)
  for (i in seq_len(nrow(d))) {
    n <- d$name[[i]]
    if (n %in% todo || n %in% queue || satisfied(n, d$op[[i]], d$version[[i]])) next
    queue <- c(queue, n)
    needed_by[[n]] <- needed_by[[p]]
  }
}

# Build order: a package once all it needs within the set is built; among
# those ready, the ones needing a system library, then the compiled ones,
# first (the index has no SystemRequirements, so the first are those known).
rank <- setNames(ifelse(todo %in% names(vendored), 0L,
                        ifelse(db[todo, "NeedsCompilation"] %in% "yes", 1L, 2L)), todo)
inner <- lapply(setNames(todo, todo), function(p) intersect(deps_of(p)$name, todo))
plan <- character()
while (length(plan) < length(todo)) {
  ready <- setdiff(todo, plan)
  ready <- ready[vapply(ready, function(p) all(inner[[p]] %in% plan), logical(1L))]
  if (!length(ready)) give_up("the R packages ", paste(setdiff(todo, plan), collapse = ", "),
                              " depend on each other in a circle: ask for ", ask_debs)
  plan <- c(plan, ready[order(rank[ready])][[1L]])
}

# A system library that is missing and cannot be built here ends the run
# before anything is compiled.
own_copy <- character()
bundling <- character()
for (p in intersect(plan, names(vendored))) {
  v <- vendored[[p]]
  if (has_pkgconfig(v$pkgconfig)) next
  if (!nzchar(Sys.which(v$tool)))
    give_up(sprintf(paste0("the R package %s%s needs the system library %s, or %s to build its own copy: ",
                           "ask for %s (sudo apt-get install %s), or for "),
                    p, if (p %in% wanted) "" else paste0(", which ", needed_by[[p]], " needs,"),
                    v$pkgconfig, v$tool, v$deb, v$deb), ask_debs)
  do.call(Sys.setenv, as.list(v$env))
  own_copy <- c(own_copy, sprintf("%s with its own %s", p, v$pkgconfig))
  bundling <- c(bundling, p)
}

compiled <- sum(db[plan, "NeedsCompilation"] %in% "yes")
# Measured on one core: about 5 s for a package with compiled code (16 s
# for testthat), 1 s for the others; a slow or busy machine takes up to
# three times that. The builds are mostly serial, so cores add little.
guess <- 5 * compiled + (length(plan) - compiled)
how_long <- if (3 * guess < 60) "under a minute" else
  sprintf("about %d-%d minutes", max(1L, round(guess / 60)), max(2L, round(3 * guess / 60)))
dir.create(dirname(log), recursive = TRUE, showWarnings = FALSE)
cat("", file = log)
message(sprintf("building %d R package%s from source for %s (%d with compiled code%s) into %s from %s: %s; %s",
                length(plan), if (length(plan) == 1L) "" else "s", paste(wanted, collapse = ", "), compiled,
                if (length(own_copy)) paste0("; ", own_copy, collapse = "") else "", lib, repo_names,
                how_long, paste("the compilers' output goes to", log)))

src <- file.path(tempdir(), "src")
dir.create(src)
got <- withCallingHandlers(
  tryCatch(download.packages(plan, src, available = db, repos = repos, type = "source", quiet = TRUE),
           error = function(e) matrix(character(), 0L, 2L)),
  warning = function(w) invokeRestart("muffleWarning"))
lost <- setdiff(plan, got[, 1L])
if (length(lost))
  give_up("could not download the R package sources of ", paste(lost, collapse = ", "), " from ", repo_names,
          ": check the network, or ask for ", ask_debs)
tarball <- setNames(got[, 2L], got[, 1L])

# Each build's own make gets its own -j: a calling make's jobserver is not
# passed down to here.
Sys.unsetenv(c("MFLAGS", "MAKELEVEL"))
Sys.setenv(MAKEFLAGS = paste0("-j", jobs),
           R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

r <- file.path(R.home("bin"), "R")
width <- nchar(length(plan))
for (i in seq_along(plan)) {
  p <- plan[[i]]
  cat(sprintf("[%*d/%d] %s %s%s ... ", width, i, length(plan), p, db[p, "Version"],
              if (db[p, "NeedsCompilation"] %in% "yes") " (compiled)" else ""))
  flush(stdout())
  start <- Sys.time()
  before <- length(readLines(log, warn = FALSE))
  cat(sprintf("==> R CMD INSTALL %s\n", basename(tarball[[p]])), file = log, append = TRUE)
  status <- system(paste(shQuote(r), "CMD INSTALL --no-multiarch -l", shQuote(lib), shQuote(tarball[[p]]),
                         ">>", shQuote(log), "2>&1"))
  if (status == 0L) {
    cat(sprintf("%.0f s\n", as.numeric(Sys.time() - start, units = "secs")))
    next
  }
  cat("failed\n")
  # Configure scripts name the Debian package they miss as "deb: NAME".
  out <- readLines(log, warn = FALSE)[-seq_len(before)]
  hint <- regmatches(out, regexpr("(?<=deb: )[a-z0-9][a-z0-9.+-]+", out, perl = TRUE))
  # Its own copy of a system library failing, the system's would do.
  if (!length(hint) && p %in% bundling) hint <- vendored[[p]]$deb
  what <- sprintf("could not build the R package %s %s%s (its output is in %s): ask for ", p, db[p, "Version"],
                  if (p %in% wanted) "" else paste0(", which ", needed_by[[p]], " needs"), log)
  if (length(hint)) {
    hint <- unique(hint)
    give_up(what, sprintf("%s (sudo apt-get install %s), or for ", paste(hint, collapse = " "),
                          paste(hint, collapse = " ")), ask_debs)
  }
  give_up(what, ask_debs)
}

still <- wanted[!vapply(wanted, requireNamespace, logical(1L), quietly = TRUE)]
if (length(still)) give_up("built, but R cannot load ", paste(still, collapse = ", "), " from ", lib,
                           " (see ", log, "): ask for ", ask_debs)
message("R packages built: ", paste(wanted, collapse = ", "), " (the compilers' output is in ", log, ")")
