# Nearest neighbours on R's iris data: the neighbours of a few flowers, and
# leave-one-out k-nearest-neighbour classification of the species from every
# non-empty subset of the four measurements.
#
#   Rscript demo/iris_knn.R [k]     (k neighbours vote; 5 when not given)
#   demo("iris_knn", package = "Veltharix")

library(Veltharix)

args <- commandArgs(trailingOnly = TRUE)
k <- if (length(args) >= 1L) as.numeric(args[1L]) else 5
measurements <- names(iris)[1:4]
species <- iris$Species

cat("Iris: 150 flowers, 3 species, 4 measurements (cm)\n\n")

# --- Nearest neighbours of a few flowers --------------------------------------
shown <- c(1, 51, 101, 102, 143)
nn <- nn_search(iris, k = 3, columns = measurements)
cat("The 3 nearest flowers over all four measurements\n")
cat("(rows 102 and 143 are equal in all four, so each lists the other first, at distance 0)\n\n")
cat(sub(" +$", "\n", sprintf("%5s  %-10s  %s ", "row", "species",
                              paste(sprintf("%-20s", c("nearest", "2nd", "3rd")), collapse = "  "))))
for (r in shown) {
    cells <- sprintf("%3d %-10s %.3f", nn$index[r, ], species[nn$index[r, ]], nn$distance[r, ])
    cat(sprintf("%5d  %-10s  %s\n", r, species[r], paste(cells, collapse = "  ")))
}

# --- Leave-one-out classification for every subset of measurements -----------
# A row's neighbours never include itself (its exact duplicates are among
# them, at distance 0), so every vote is leave-one-out.
# The species with most votes wins; a tie goes to the tied species of the
# nearest neighbour. Rows without any neighbour (none in iris) count as wrong.
vote <- function(neighbours) {
    neighbours <- neighbours[!is.na(neighbours)]
    if (length(neighbours) == 0L) return(NA_character_)
    votes <- table(species[neighbours])
    tied <- names(votes)[votes == max(votes)]
    as.character(species[neighbours][species[neighbours] %in% tied][1L])
}

subsets <- lapply(seq_len(2^length(measurements) - 1), function(value) {
    mask <- create_binary(value, length(measurements))
    result <- nn_search(iris, k = k, columns = c(mask, 0))
    predicted <- apply(result$index, 1, vote)
    correct <- sum(!is.na(predicted) & predicted == as.character(species))
    list(mask = mask, correct = correct, columns = paste(measurements[mask == 1], collapse = " + "))
})
correct <- vapply(subsets, function(s) s$correct, numeric(1))
width <- vapply(subsets, function(s) sum(s$mask), numeric(1))
subsets <- subsets[order(-correct, width)]

cat(sprintf("\nLeave-one-out %s-nearest-neighbour accuracy for each subset of measurements, best first\n", k))
cat(sprintf("%-4s  %-8s  %-7s  %s\n", "mask", "accuracy", "correct", "measurements"))
for (s in subsets)
    cat(sprintf("%-4s  %7.1f%%  %3d/%3d  %s\n", paste(s$mask, collapse = ""), 100 * s$correct / nrow(iris),
                s$correct, nrow(iris), s$columns))
cat("\nmask: Sepal.Length Sepal.Width Petal.Length Petal.Width, as create_binary(value, 4) gives it.\n")
cat("A row is never its own neighbour, but flowers with equal values (common over few\n")
cat("measurements) vote for each other, at distance 0.\n")
