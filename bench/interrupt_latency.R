# How long Ctrl-C takes to land during a tree's construction: SIGINT sent
# at given moments into nn_index(x, bucket_size = 1) over `rows` uniform 2-D
# rows (by default 10^7, the build of 2e7 values that issue 38 names), each
# in a fresh child process, and the seconds from the signal to the R
# "interrupt" condition in the child. A signal that comes after the build
# has ended is reported as such (the build's own time is measured first,
# uninterrupted). A measurement, not a test: the machine is shared, so the
# load average is printed with it.
#
#   R_LIBS=build/Rlib Rscript bench/interrupt_latency.R [rows] [threads] [tree] [moments...]
#
# e.g. Rscript bench/interrupt_latency.R 1e7 1 kd 0.5 1.5 2.5 3.5

library(Veltharix)
args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e7
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
tree <- if (length(args) >= 3L) args[3L] else "kd"
moments <- if (length(args) >= 4L) as.numeric(args[-(1:3)]) else c(0.5, 1.5, 2.5, 3.5)

library_path <- dirname(system.file(package = "Veltharix"))
rscript <- file.path(R.home("bin"), "Rscript")
now <- function() as.numeric(Sys.time())
load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")

# The child: makes the rows, writes "start <time>" just before the build and
# "<outcome> <time>" when it ends, interrupted or not ("late" for a signal
# that came after nn_index() had returned).
child <- tempfile(fileext = ".R")
writeLines(c(
    "args <- commandArgs(TRUE)",
    "library(Veltharix, lib.loc = args[1])",
    "out <- args[2]",
    "stamp <- function() format(as.numeric(Sys.time()), digits = 15)",
    "set.seed(5); x <- matrix(runif(2 * as.numeric(args[3])), ncol = 2)",
    "cat('pid ', Sys.getpid(), '\\n', 'start ', stamp(), '\\n', file = out, sep = '', append = TRUE)",
    "tryCatch({",
    "  outcome <- tryCatch({ nn_index(x, bucket_size = 1, threads = as.integer(args[4]), tree = args[5]); 'finished' },",
    "                      interrupt = function(e) 'interrupt')",
    "  cat(outcome, ' ', stamp(), '\\n', file = out, sep = '', append = TRUE)",
    "}, interrupt = function(e) cat('late ', stamp(), '\\n', file = out, sep = '', append = TRUE))"), child)

lines_of <- function(out) if (file.exists(out)) readLines(out, warn = FALSE) else character(0)
field <- function(lines, prefix) {
    hit <- lines[startsWith(lines, prefix)]
    if (length(hit)) strsplit(hit[1L], " ")[[1L]][2L] else NA_character_
}
# Polls the child's file until fn(lines) is not NA (a measurement tool may
# poll; the tests wait on a report instead).
wait_for <- function(out, fn, seconds = 600) {
    deadline <- now() + seconds
    repeat {
        got <- fn(lines_of(out))
        if (!is.na(got) || now() > deadline) return(got)
        Sys.sleep(0.002)
    }
}
ended <- function(lines) {
    hit <- lines[startsWith(lines, "interrupt ") | startsWith(lines, "finished ") | startsWith(lines, "late ")]
    if (length(hit)) hit[1L] else NA_character_
}

# One child; SIGINT at `moment` seconds after its start line (none when NA).
run <- function(moment) {
    out <- tempfile()
    system2(rscript, c(shQuote(child), shQuote(library_path), shQuote(out), format(rows, scientific = FALSE),
                       threads, tree), wait = FALSE, stdout = FALSE, stderr = FALSE)
    start <- as.numeric(wait_for(out, function(l) field(l, "start ")))
    pid <- as.integer(field(lines_of(out), "pid "))
    sent <- NA_real_
    if (!is.na(moment)) {
        left <- start + moment - now()
        if (left > 0) Sys.sleep(left)
        sent <- now()
        tools::pskill(pid, tools::SIGINT)
    }
    # A signal just after the build may end the child before it writes.
    end <- strsplit(wait_for(out, ended, seconds = 120), " ")[[1L]]
    if (is.na(end[1L])) return(list(outcome = "lost", at = NA_real_, latency = NA_real_, sent = sent - start))
    list(outcome = end[1L], at = as.numeric(end[2L]) - start, latency = as.numeric(end[2L]) - sent,
         sent = sent - start)
}

cat(sprintf("nn_index(%g uniform 2-D rows, bucket_size = 1, threads = %d, tree = \"%s\"); load average %s\n",
            rows, threads, tree, load_average()))
plain <- run(NA)
cat(sprintf("uninterrupted: %s after %.2f s\n", plain$outcome, plain$at))
cat(sprintf("%-10s %-10s %-10s %-12s %s\n", "moment s", "sent s", "outcome", "ended s", "latency s"))
for (moment in moments) {
    r <- run(moment)
    cat(sprintf("%-10.2f %-10.3f %-10s %-12.3f %s\n", moment, r$sent, r$outcome, r$at,
                switch(r$outcome, interrupt = sprintf("%.3f", r$latency),
                       late = sprintf("%.3f (after nn_index() had returned)", r$latency),
                       finished = "(the build had ended)", "(the child ended without a line)")))
}
cat(sprintf("load average after: %s\n", load_average()))
