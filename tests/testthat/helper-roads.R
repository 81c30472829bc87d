# Configurations that take different roads into the compiled code.
roads <- list(
    default = list(),
    threads = list(threads = 2),
    bd_priority = list(tree = "bd", shrink = "centroid", search = "priority", bucket_size = 3),
    fair_eps = list(split = "fair", eps = 0.5)
)

search_on <- function(road, ...) do.call(nn_search, c(list(...), roads[[road]]))

# A value as it would be typed, for the failure messages.
shown <- function(value) paste(deparse(value), collapse = " ")
