# Indexes written as dumps and read back, from files and connections;
# malformed dumps refused.

test_that("a dump read back is the same tree and answers exactly as the original", {
    set.seed(61)
    X <- rbind(matrix(runif(300 * 3), ncol = 3), matrix(rnorm(60, sd = 1e-3), ncol = 3), matrix(0.5, 5, 3))
    Q <- matrix(runif(150 * 3), ncol = 3)
    configs <- list(list(), list(split = "kd", bucket_size = 5), list(tree = "bd"),
                    list(tree = "bd", shrink = "centroid", split = "fair", bucket_size = 2))
    for (config in configs) {
        label <- paste(names(config), unlist(config), collapse = ", ")
        index <- do.call(nn_index, c(list(X), config))
        file <- tempfile()
        nn_write_dump(index, file)
        back <- nn_read_dump(file)
        expect_identical(back$tree, index$tree, label = label)
        expect_identical(summary(back)[-(1:3)], summary(index)[-(1:3)], label = label)
        for (search in c("standard", "priority")) {
            expect_identical(nn_query(back, Q, k = 6, search = search), nn_query(index, Q, k = 6, search = search),
                             label = paste(label, search))
            expect_identical(nn_radius(back, radius = 0.1, search = search),
                             nn_radius(index, radius = 0.1, search = search), label = paste(label, search))
        }
        # Written again, the read tree gives the same text; so does a connection.
        again <- tempfile()
        nn_write_dump(back, again)
        expect_identical(readLines(again), readLines(file), label = label)
        text <- textConnection("lines", "w", local = TRUE)
        nn_write_dump(index, text)
        close(text)
        expect_identical(lines, readLines(file), label = label)
        expect_identical(nn_query(nn_read_dump(textConnection(lines)), Q, k = 2), nn_query(index, Q, k = 2))
        # Saved and loaded, a read index reads its dump again.
        expect_identical(nn_query(unserialize(serialize(back, NULL)), Q, k = 3), nn_query(index, Q, k = 3))
        unlink(c(file, again))
    }
})

test_that("malformed dumps are refused with the line and the reason", {
    file <- tempfile()
    on.exit(unlink(file))
    nn_write_dump(nn_index(matrix(c(0, 1, 2, 3, 0, 1, 1, 0), 4)), file)
    good <- readLines(file)
    cases <- list(
        list(good[1:3], "the dump is refused: line"),
        list(sub("#ZEL 0.1", "#ZEL 9", good, fixed = TRUE), "line 1"),
        list(sub("points 2 4", "points 2 99999999999", good, fixed = TRUE), "line 2"),
        list(replace(good, 3, "0 x 1"), "line 3"),
        list(c(good, "leaf 1 9"), "the dump is refused")
    )
    for (case in cases) {
        writeLines(case[[1]], file)
        expect_error(nn_read_dump(file), case[[2]], fixed = TRUE, class = "veltharix_error")
    }
    writeLines(character(0), file)
    expect_error(nn_read_dump(file), "`file` holds no dump: it is empty", class = "veltharix_error")
    expect_error(nn_read_dump(42), "`file` must be a file name or a connection, not 42", class = "veltharix_error")
    # Files that cannot be read or written are named with the reason.
    missing <- file.path(tempdir(), "no such dump")
    expect_error(nn_read_dump(missing), sprintf("cannot read the dump file \"%s\": there is no such file", missing),
                 fixed = TRUE, class = "veltharix_error")
    expect_error(nn_read_dump(tempdir()), "cannot read the dump file", class = "veltharix_error")
    expect_error(nn_write_dump(nn_index(faithful), file.path(missing, "tree.dump")),
                 "cannot write the dump file", class = "veltharix_error")
    unopened <- file(missing)
    expect_error(nn_read_dump(unopened), "cannot read the dump file", class = "veltharix_error")
    close(unopened)
    expect_error(nn_write_dump(list(), file), "`index` must be an index made by nn_index()", class = "veltharix_error")
})
