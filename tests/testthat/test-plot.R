# plot() of a 2-D index: what it draws, recorded at the graphics calls,
# against the cells the tree's dump describes.

# The cells of a tree read from its dump by walking it recursively: the
# figures a picture should hold, in pre-order, and every leaf's rows with
# the cell they must lie in. A split's stored extent along its cut must be
# its cell's.
dump_figures <- function(dump) {
    lines <- strsplit(strsplit(dump, "\n", fixed = TRUE)[[1L]], " ", fixed = TRUE)
    at <- which(vapply(lines, `[`, "", 1L) == "tree")
    box <- c(as.double(lines[[at + 1L]]), as.double(lines[[at + 2L]]))
    records <- lines[-seq_len(at + 2L)]
    figures <- list(list(kind = "box", level = -1L, corners = box))
    leaves <- list()
    problems <- character(0)
    walk <- function(i, cell, level) {
        rec <- records[[i]]
        if (rec[1L] == "leaf") {
            leaves[[length(leaves) + 1L]] <<- list(rows = as.integer(rec[-(1:2)]) + 1L, cell = cell)
            return(i + 1L)
        }
        if (rec[1L] == "split") {
            d <- as.integer(rec[2L]) + 1L
            v <- as.double(rec[3L])
            if (!identical(as.double(rec[4:5]), cell[c(d, d + 2L)]))
                problems <<- c(problems, sprintf("record %d: bounds %s, cell %s", i, toString(rec[4:5]),
                                                 toString(cell[c(d, d + 2L)])))
            seg <- cell
            seg[c(d, d + 2L)] <- v
            figures[[length(figures) + 1L]] <<- list(kind = "split", level = level, corners = seg)
            low <- cell
            low[d + 2L] <- v
            high <- cell
            high[d] <- v
            return(walk(walk(i + 1L, low, level + 1L), high, level + 1L))
        }
        m <- as.integer(rec[2L])
        inner <- cell
        for (b in records[i + seq_len(m)]) {
            d <- as.integer(b[1L]) + 1L
            inner[if (b[3L] == "1") d else d + 2L] <- as.double(b[2L])
        }
        figures[[length(figures) + 1L]] <<- list(kind = "shrink", level = level, corners = inner)
        walk(walk(i + 1L + m, inner, level + 1L), cell, level + 1L)
    }
    walk(1L, box, 0L)
    list(figures = figures, leaves = leaves, problems = problems)
}

# Runs expr with graphics::segments() and graphics::rect() recording what
# they are asked to draw.
record_drawing <- function(expr) {
    drawn <- new.env()
    drawn$segments <- drawn$rect <- matrix(numeric(0), 0L, 4L)
    keep <- function(what, a, b, c, d) drawn[[what]] <- rbind(drawn[[what]], cbind(a, b, c, d))
    suppressMessages({
        trace("segments", bquote(.(keep)("segments", x0, y0, x1, y1)), where = asNamespace("graphics"),
              print = FALSE)
        trace("rect", bquote(.(keep)("rect", xleft, ybottom, xright, ytop)), where = asNamespace("graphics"),
              print = FALSE)
    })
    on.exit(suppressMessages({
        untrace("segments", where = asNamespace("graphics"))
        untrace("rect", where = asNamespace("graphics"))
    }))
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off(), add = TRUE)
    value <- force(expr)
    list(value = value, segments = unname(drawn$segments), rect = unname(drawn$rect))
}

corners_of <- function(figures, kind, levels = Inf) {
    chosen <- Filter(function(f) f$kind == kind && f$level < levels, figures)
    matrix(as.double(unlist(lapply(chosen, `[[`, "corners"))), ncol = 4L, byrow = TRUE)
}

set.seed(16)
clustered <- rbind(matrix(rnorm(200, sd = 0.01), ncol = 2), matrix(rnorm(60, 5, 0.02), ncol = 2),
                   matrix(runif(40, -10, 10), ncol = 2))
plot_cases <- list(
    list(label = "faithful, kd-tree", index = nn_index(faithful)),
    list(label = "clustered, bd-tree with shrinks", index = nn_index(clustered, tree = "bd", bucket_size = 2)),
    list(label = "quakes, fair split, buckets of 5", index = nn_index(quakes, columns = 1:2, split = "fair",
                                                                    bucket_size = 5)),
    list(label = "bd-tree read back from its dump", index = local({
        file <- tempfile()
        nn_write_dump(nn_index(clustered, tree = "bd", bucket_size = 3), file)
        nn_read_dump(file)
    }))
)

test_that("plot draws every cut within its cell and every inner box, as the dump has them", {
    for (case in plot_cases) {
        ref <- dump_figures(Veltharix:::vx_index_dump(case$index))
        expect(length(ref$problems) == 0L, sprintf("%s: %s", case$label, paste(head(ref$problems, 3L), collapse = "; ")))
        got <- record_drawing(plot(case$index))
        expect_equal(got$segments, corners_of(ref$figures, "split"), label = paste(case$label, "segments"))
        expect_equal(got$rect, rbind(corners_of(ref$figures, "box"), corners_of(ref$figures, "shrink")),
                     label = paste(case$label, "rectangles"))
        # What plot() returns is what it drew.
        expect_equal(unname(as.matrix(got$value[got$value$kind == "split", 3:6])), got$segments)
        # Each leaf's rows lie in the cell its cuts make.
        xy <- Veltharix:::vx_index_points(case$index)
        outside <- vapply(ref$leaves, function(leaf) {
            p <- xy[leaf$rows, , drop = FALSE]
            sum(p[, 1] < leaf$cell[1] | p[, 2] < leaf$cell[2] | p[, 1] > leaf$cell[3] | p[, 2] > leaf$cell[4])
        }, 0)
        expect(sum(outside) == 0L, sprintf("%s: %d points outside their leaf's cell", case$label, sum(outside)))
        expect_setequal(unlist(lapply(ref$leaves, `[[`, "rows")), seq_len(case$index$size))
    }
    expect_gt(sum(vapply(dump_figures(Veltharix:::vx_index_dump(plot_cases[[2]]$index))$figures,
                         function(f) f$kind == "shrink", NA)), 0L)
})

test_that("levels = draws the cuts and boxes of the first levels only", {
    index <- plot_cases[[2]]$index
    ref <- dump_figures(Veltharix:::vx_index_dump(index))$figures
    for (levels in c(0, 1, 3)) {
        got <- record_drawing(plot(index, levels = levels, points = FALSE))
        expect_equal(got$segments, corners_of(ref, "split", levels), label = sprintf("levels = %d", levels))
        expect_equal(got$rect, rbind(corners_of(ref, "box"), corners_of(ref, "shrink", levels)))
    }
})

test_that("plot refuses what it cannot draw", {
    expect_error(plot(nn_index(iris, columns = 1:3)), "2-dimensional index only; this one has 3", class = "veltharix_error")
    expect_error(plot(plot_cases[[1]]$index, levels = -1), "`levels` must be", class = "veltharix_error")
    expect_error(plot(plot_cases[[1]]$index, levels = 1.5), "`levels` must be", class = "veltharix_error")
})

test_that("the picture keeps the data's aspect ratio unless asked otherwise", {
    grDevices::pdf(NULL, width = 7, height = 4)
    on.exit(grDevices::dev.off())
    # Wide data in a tall-enough device: one unit is as long on both axes.
    index <- nn_index(cbind(x = c(0, 10, 3, 7), y = c(0, 1, 0.5, 0.2)), bucket_size = 1)
    units_per_inch <- function() { usr <- graphics::par("usr"); pin <- graphics::par("pin")
                                   c((usr[2] - usr[1]) / pin[1], (usr[4] - usr[3]) / pin[2]) }
    plot(index)
    expect_equal(units_per_inch()[1], units_per_inch()[2], tolerance = 1e-6)
    plot(index, asp = NA)
    expect_gt(units_per_inch()[1] / units_per_inch()[2], 2)
})
