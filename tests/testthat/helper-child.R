# Running R code in a separate Rscript process, for what a test cannot do
# to its own session (interrupt it, limit its memory). The child loads the
# package from where this session found it and writes what happened, one
# line each, to a file that the test reads.

child_script <- function(body) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
        "args <- commandArgs(TRUE)",
        "library(Veltharix, lib.loc = args[1])",
        "say <- function(...) cat(..., \"\\n\", file = args[2], append = TRUE, sep = \"\")",
        "now <- function() format(as.numeric(Sys.time()), digits = 15)",
        body), script)
    script
}

child_library <- function() dirname(system.file(package = "Veltharix"))

rscript <- function() file.path(R.home("bin"), "Rscript")

# Runs the script to its end in a child, expecting it to exit with status
# 0; the lines it wrote to out.
run_child <- function(script, out) {
    status <- system2(rscript(), c(shQuote(script), shQuote(child_library()), shQuote(out)), stdout = FALSE,
                      stderr = FALSE)
    lines <- child_lines(out)
    testthat::expect_identical(status, 0L, info = paste(lines, collapse = "\n"))
    lines
}

# The child's lines so far.
child_lines <- function(out) if (file.exists(out)) readLines(out, warn = FALSE) else character(0)

# Waits until a line starting with `prefix` is there (or `seconds` passed,
# or a line starting with unless[2] is in the file unless[1]: then NA).
wait_for_line <- function(out, prefix, seconds = 120, unless = NULL) {
    deadline <- Sys.time() + seconds
    repeat {
        lines <- child_lines(out)
        hit <- lines[startsWith(lines, prefix)]
        if (length(hit) || Sys.time() > deadline) return(hit[1])
        if (!is.null(unless) && any(startsWith(child_lines(unless[1]), unless[2]))) return(NA_character_)
        Sys.sleep(0.05)
    }
}
