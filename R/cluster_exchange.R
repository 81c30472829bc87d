# One round of calls to workers of a `parallel` cluster, for every search
# on a cluster: every worker is sent its call before any reply is read, so
# that they work at once, and every reply is read before a failure on a
# worker is raised, so that it leaves the others in step with the caller.
# A worker whose process is gone shows at once as an end of its connection
# (the operating system closes it), which is reported naming the worker as
# soon as it is seen; a reply is matched to its call by an id, so that an
# answer left over from an earlier, broken round is never taken for this
# one's.
#
# Each call's argument travels as one serialized raw vector and each reply
# comes back as one, so that their sizes are what crossed the connections,
# counted in `traffic` (an environment, see vx_new_traffic) without
# serializing anything twice.

# parallel's own sending and receiving of one call, which it does not
# export: clusterApply() reads the replies in order and stops at the first
# that fails, leaving the later ones unread in their connections.
vx_parallel <- function(name) get(name, envir = asNamespace("parallel"), inherits = FALSE)

# Names without touching the session's random numbers: the session's own
# part is made once, from a temporary file name, the host and the process.
vx_session <- new.env(parent = emptyenv())

vx_session_token <- function() {
    if (is.null(vx_session$token)) {
        vx_session$token <- paste(Sys.info()[["nodename"]], Sys.getpid(), basename(tempfile("")),
                                  format(as.numeric(Sys.time()), digits = 15L), sep = "-")
        vx_session$count <- 0
    }
    vx_session$token
}

vx_new_key <- function() {
    token <- vx_session_token()
    vx_session$count <- vx_session$count + 1
    paste0(token, "-", format(vx_session$count, scientific = FALSE))
}

# Bytes sent to and received from the workers, rounds of calls, and for
# searches the query rows asked and their visits to shards.
vx_new_traffic <- function() {
    traffic <- new.env(parent = emptyenv())
    traffic$sent <- 0
    traffic$received <- 0
    traffic$rounds <- 0
    traffic$queries <- 0
    traffic$visits <- 0
    traffic
}

# All replicated indexes' traffic, for measuring.
vx_replica_traffic <- vx_new_traffic()

# The cluster's connections must still be open (stopCluster() closes them;
# a number R gives a new connection later is not taken for the old one).
vx_check_open <- function(cluster, workers, remedy) {
    for (w in workers) {
        con <- cluster[[w]]$con
        if (!inherits(con, "connection")) next
        open <- tryCatch(isOpen(con), error = function(e) FALSE)
        if (!open)
            vx_stop(sprintf(paste("the cluster is stopped: the connection to worker %d (on %s) is closed (by",
                                  "stopCluster(), or it belongs to another R process); make a cluster with",
                                  "parallel::makeCluster()%s"),
                            w, vx_worker_host(cluster[[w]]), remedy))
    }
}

vx_worker_host <- function(node) if (is.character(node$host) && length(node$host) == 1L) node$host else "its host"

# Calls fun(payloads[[i]]) on worker workers[i] for each i and returns the
# values in that order. `labels[i]` says what worker workers[i] holds, for
# the report of its loss. A refusal on a worker is raised as the
# veltharix_error it was.
vx_exchange <- function(cluster, workers, fun, payloads, traffic, labels = NULL) {
    remedy <- if (is.null(labels)) "" else " and build the index on it again"
    vx_check_open(cluster, workers, remedy)
    timeout <- vx_cluster_timeout()
    send <- vx_parallel("sendCall")
    receive <- vx_parallel("recvResult")
    id <- vx_new_key()
    lost <- rep(NA_character_, length(workers))
    for (i in seq_along(workers)) {
        body <- serialize(payloads[[i]], NULL)
        traffic$sent <- traffic$sent + length(body)
        tie <- vx_node_tie(cluster[[workers[i]]])
        forget <- vx_forgotten_on(tie)
        lost[i] <- tryCatch({
            send(cluster[[workers[i]]], vx_worker_call, list(fun, body, id, forget))
            vx_told(tie, forget)
            NA_character_
        }, error = function(e) sprintf("is gone (%s)", conditionMessage(e)))
        # A worker that is gone is reported at once, as in vx_await(): the
        # others' replies to the calls sent are passed over by the next round.
        if (!is.na(lost[i])) break
    }
    traffic$rounds <- traffic$rounds + 1
    replies <- vector("list", length(workers))
    if (all(is.na(lost))) {
        got <- vx_await(lapply(workers, function(w) cluster[[w]]), id, receive, timeout)
        replies <- got$replies
        lost <- got$lost
    }
    if (any(!is.na(lost))) {
        i <- which(!is.na(lost))[1L]
        vx_stop(sprintf(paste("worker %d of the cluster (on %s) %s%s; no result is returned: make a",
                              "cluster with parallel::makeCluster()%s"),
                        workers[i], vx_worker_host(cluster[[workers[i]]]), lost[i],
                        if (is.null(labels)) "" else paste0(", and with it ", labels[i]), remedy))
    }
    failed <- integer(0)
    values <- vector("list", length(workers))
    for (i in seq_along(workers)) {
        reply <- replies[[i]]
        if (!is.list(reply) || !identical(reply$id, id) || !is.raw(reply$body)) {
            failed <- c(failed, i)
            next
        }
        traffic$received <- traffic$received + length(reply$body)
        value <- unserialize(reply$body)
        if (inherits(value, "veltharix_error")) stop(value)
        if (inherits(value, "error")) failed <- c(failed, i)
        else values[i] <- list(value)
    }
    if (length(failed)) {
        vx_check_workers(cluster, workers[failed])
        i <- failed[1L]
        reply <- replies[[i]]
        why <- if (inherits(reply, "try-error")) as.character(reply)
               else if (is.list(reply) && is.raw(reply$body)) conditionMessage(unserialize(reply$body))
               else "its reply is not one of this package"
        vx_stop(sprintf("worker %d of the cluster (on %s) failed: %s", workers[i],
                        vx_worker_host(cluster[[workers[i]]]), trimws(why)))
    }
    values
}

# How long a worker's reply is awaited: the option Veltharix.cluster_timeout
# (seconds), or as parallel awaits it (its connections' own timeout, 30
# days for PSOCK) when the option is not set. A dead worker needs none: the
# system closes its connection.
vx_cluster_timeout <- function() {
    timeout <- getOption("Veltharix.cluster_timeout")
    if (is.null(timeout)) return(NULL)
    # Sockets count their timeout in whole seconds.
    vx_whole_number(timeout, "option Veltharix.cluster_timeout", 1, .Machine$integer.max)
}

# The replies of `nodes` to the call `id`, in their order, and for each
# node lost, what became of it (NA for the others). A reply to an earlier
# call of ours (one interrupted before its replies were read, or not
# awaited) comes first: it is passed over. Socket nodes are watched
# together, each read as its reply comes, so that a worker whose process
# ends is reported at once however long the others still work (their
# replies, left unread, are passed over by the next round); with the
# timeout, every node has that long from the start of the wait. Other
# nodes (mirai's, say) are read in order.
vx_await <- function(nodes, id, receive, timeout) {
    replies <- vector("list", length(nodes))
    lost <- rep(NA_character_, length(nodes))
    read <- function(i) {
        repeat {
            reply <- vx_receive(nodes[[i]], receive, timeout)
            if (!vx_stale_reply(reply, id)) break
        }
        reply
    }
    sockets <- length(nodes) > 1L && all(vapply(nodes, function(node) inherits(node$con, "sockconn"), NA))
    if (!sockets) {
        for (i in seq_along(nodes)) {
            reply <- read(i)
            if (inherits(reply, "error")) lost[i] <- conditionMessage(reply)
            else replies[i] <- list(reply)
        }
        return(list(replies = replies, lost = lost))
    }
    deadline <- if (!is.null(timeout)) Sys.time() + timeout
    waiting <- seq_along(nodes)
    while (length(waiting)) {
        left <- if (!is.null(deadline)) as.numeric(deadline - Sys.time(), units = "secs")
        if (!is.null(left) && left <= 0) {
            lost[waiting] <- vx_timed_out(timeout)
            break
        }
        ready <- waiting[socketSelect(lapply(nodes[waiting], `[[`, "con"), timeout = left)]
        for (i in ready) {
            reply <- vx_receive(nodes[[i]], receive, timeout)
            if (vx_stale_reply(reply, id)) next
            waiting <- setdiff(waiting, i)
            if (!inherits(reply, "error")) {
                replies[i] <- list(reply)
                next
            }
            lost[i] <- conditionMessage(reply)
            return(list(replies = replies, lost = lost))
        }
    }
    list(replies = replies, lost = lost)
}

vx_timed_out <- function(timeout) sprintf("did not answer within %s s (the option Veltharix.cluster_timeout)",
                                          format(timeout))

# One reply, or the error that stands for its loss (a connection that
# ended, or no reply within the timeout, after which a later reply is
# still read in order).
vx_receive <- function(node, receive, timeout) {
    con <- node$con
    # socketTimeout() came with R 4.0.0; before it the connection's own stands.
    timed <- !is.null(timeout) && inherits(con, "sockconn") && exists("socketTimeout", envir = baseenv())
    if (timed) {
        before <- socketTimeout(con, timeout)
        on.exit(socketTimeout(con, before))
    }
    started <- Sys.time()
    tryCatch(receive(node), error = function(e) {
        waited <- as.numeric(Sys.time() - started, units = "secs")
        if (timed && waited >= timeout - 0.5)
            return(simpleError(vx_timed_out(timeout)))
        simpleError(sprintf("is gone (%s)", conditionMessage(e)))
    })
}

vx_stale_reply <- function(reply, id) {
    is.list(reply) && !inherits(reply, "error") && identical(names(reply), c("id", "body")) &&
        is.character(reply$id) && !identical(reply$id, id)
}

# A call on its worker: the reply carries the call's id, and an error is
# its value (to be raised by the caller). What the caller let go is
# dropped first.
vx_worker_call <- function(fun, body, id, forget) {
    if (length(forget)) {
        held <- intersect(c(forget, vx_part_slot(forget)), ls(vx_worker_store, all.names = TRUE))
        rm(list = held, envir = vx_worker_store)
    }
    value <- tryCatch(fun(unserialize(body)), error = function(e) e)
    list(id = id, body = serialize(value, NULL))
}

# What the workers keep between calls: the shards and copies of indexes,
# each under its index's key.
vx_worker_store <- new.env(parent = emptyenv())

# What stands for a worker in vx_homes: its node's connection, or for
# nodes without one (mirai's, which are environments) the node itself;
# NULL for a node that has neither, which is then never told to drop.
vx_node_tie <- function(node) {
    if (inherits(node$con, "connection")) return(node$con)
    if (is.environment(node)) node
}

vx_node_ties <- function(cluster, workers) lapply(workers, function(w) vx_node_tie(cluster[[w]]))

# Where the workers hold what an index left with them: for each key, the
# ties of those workers (vx_node_tie). When the index is garbage collected its
# key moves to vx_forgotten, and the next call to each of those workers
# tells it to drop what it holds (a finalizer must not use a connection
# itself: a round of calls may be under way on it).
vx_homes <- new.env(parent = emptyenv())
vx_forgotten <- new.env(parent = emptyenv())

vx_held_on <- function(key, cons, owner) {
    known <- !is.null(vx_homes[[key]])
    vx_homes[[key]] <- c(vx_homes[[key]], cons)
    if (!known) reg.finalizer(owner, function(o) vx_let_go(key), onexit = FALSE)
}

vx_let_go <- function(key) {
    if (is.null(vx_homes[[key]])) return(invisible())
    vx_forgotten[[key]] <- vx_homes[[key]]
    rm(list = key, envir = vx_homes)
}

vx_forgotten_on <- function(tie) {
    if (is.null(tie)) return(character(0))
    keys <- ls(vx_forgotten, all.names = TRUE)
    keys[vapply(keys, function(key) any(vapply(vx_forgotten[[key]], identical, NA, tie)), NA)]
}

vx_told <- function(tie, keys) {
    for (key in keys) {
        rest <- Filter(function(t) !identical(t, tie), vx_forgotten[[key]])
        if (length(rest)) vx_forgotten[[key]] <- rest else rm(list = key, envir = vx_forgotten)
    }
}
