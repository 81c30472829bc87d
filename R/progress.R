# The `progress` argument of the search functions: TRUE or FALSE, returned
# as what the .Call routines take, the seconds a job runs before its bar
# shows (about two; the internal option Veltharix.progress_delay changes
# them, e.g. to 0 in the package's tests), or -1 for no bar.
vx_progress_delay <- function(progress) {
    if (!is.logical(progress) || length(progress) != 1L || is.na(progress))
        vx_stop(sprintf("`progress` must be TRUE or FALSE, not %s", vx_describe(progress)))
    if (!progress) return(-1)
    delay <- getOption("Veltharix.progress_delay", 2)
    if (!is.numeric(delay) || length(delay) != 1L || is.na(delay) || delay < 0)
        vx_stop(sprintf("option Veltharix.progress_delay must be a number of seconds of at least 0, not %s",
                        vx_describe(delay)))
    as.double(delay)
}
