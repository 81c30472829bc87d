# Trees exchanged with native programs in the library's dump format.

nn_write_dump <- function(index, file) {
    vx_check_index(index)
    text <- vx_call_index_dump(index$tree_pointer)
    con <- vx_connection(file, "w")
    if (attr(con, "opened_here")) on.exit(close(con))
    writeLines(text, con, sep = "")
    invisible(index)
}

nn_read_dump <- function(file) {
    con <- vx_connection(file, "r")
    if (attr(con, "opened_here")) on.exit(close(con))
    lines <- readLines(con, warn = FALSE)
    if (length(lines) == 0L) vx_stop("`file` holds no dump: it is empty")
    read <- vx_call_index_read_dump(paste0(lines, "\n", collapse = ""))
    shape <- read$shape
    structure(list(tree_pointer = vx_keyed(read$pointer), size = shape[1L], dim = shape[2L], columns = NULL, rownames = NULL,
                   tree = if (shape[3L] == 1L) "bd" else "kd", split = NA_character_, shrink = NA_character_,
                   bucket_size = shape[4L]),
              class = "nn_index")
}

# `file` as an open connection: a file name is opened in `mode`, and so is
# a connection not open yet; an open connection is used as it is. The
# attribute "opened_here" says whether the caller must close it.
vx_connection <- function(file, mode) {
    if (is.character(file) && length(file) == 1L && !is.na(file) && nzchar(file)) {
        if (mode == "r" && !file.exists(file)) vx_dump_file_stop(file, mode, "there is no such file")
        if (dir.exists(file)) vx_dump_file_stop(file, mode, "it is a directory")
        return(structure(vx_open(file(file), mode, file, made_here = TRUE), opened_here = TRUE))
    }
    if (inherits(file, "connection")) {
        opened <- !isOpen(file)
        if (opened) vx_open(file, mode, summary(file)$description, made_here = FALSE)
        return(structure(file, opened_here = opened))
    }
    vx_stop("`file` must be a file name or a connection, not ", vx_describe(file))
}

# Opens the connection con in `mode`; a failure is refused naming the file
# (`name`) and the system's reason, which R gives as a warning before its
# "cannot open the connection" (a connection made here is destroyed then).
vx_open <- function(con, mode, name, made_here) {
    reason <- NULL
    opened <- withCallingHandlers(
        tryCatch({ open(con, mode); TRUE }, error = function(e) {
            if (is.null(reason)) reason <<- conditionMessage(e)
            FALSE
        }),
        warning = function(w) {
            reason <<- sub("^.*: ", "", conditionMessage(w))
            invokeRestart("muffleWarning")
        })
    if (!opened) {
        if (made_here) close(con)
        vx_dump_file_stop(name, mode, reason)
    }
    con
}

vx_dump_file_stop <- function(name, mode, reason) {
    vx_stop(sprintf("cannot %s the dump file %s: %s", if (mode == "r") "read" else "write",
                    encodeString(name, quote = "\""), reason))
}
