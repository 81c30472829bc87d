# The frames of a progress bar drawn, from what capture.output(type =
# "message") got: each after a "\r", trailing blanks dropped.
progress_frames <- function(lines) {
    frames <- unlist(strsplit(lines, "\r", fixed = TRUE))
    trimws(frames[nzchar(frames)], "right")
}
