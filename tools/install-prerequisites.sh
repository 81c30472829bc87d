#!/usr/bin/env bash
# Installs what one of the Makefile's jobs needs and this machine lacks:
#
#   tools/install-prerequisites.sh demo    R with a C++ compiler
#   tools/install-prerequisites.sh test    + CMake, GoogleTest, pkg-config, testthat
#   tools/install-prerequisites.sh check   + knitr, rmarkdown, pandoc, qpdf (the vignette, --as-cran) and
#                                          the suggested igraph, parallelly and mirai
#   tools/install-prerequisites.sh ci      + Google Benchmark and clang with libFuzzer (sanitizers, fuzzing)
#
# System packages come from apt-get when run as root on Debian; otherwise
# the script names them in one line and fails. R packages go into the
# first library R may write to (the user's library, made if need be), built
# from the configured repository's sources with JOBS parallel jobs (default:
# every core), a line per package, the compilers' output in
# build/install-prerequisites.log; what cannot be built without root ends
# the run with one line naming what to ask for. As root Debian's built
# r-cran-* packages are tried first, since building from source takes
# minutes. Nothing is done when everything is there already.
set -euo pipefail

job=${1:-test}
case "$job" in demo | test | check | ci) ;; *) echo "usage: $0 demo|test|check|ci" >&2; exit 2 ;; esac
wants() { # wants JOB: true when the job asked for includes JOB's needs
  local order="demo test check ci" j
  for j in $order; do
    [ "$j" = "$1" ] && return 0
    [ "$j" = "$job" ] && return 1
  done
  return 1
}

system=()
command -v R >/dev/null 2>&1 || system+=(r-base-dev)
command -v g++ >/dev/null 2>&1 || system+=(g++)
if wants test; then
  command -v cmake >/dev/null 2>&1 || system+=(cmake)
  command -v pkg-config >/dev/null 2>&1 || system+=(pkg-config)
  [ -f /usr/include/gtest/gtest.h ] || system+=(googletest libgtest-dev)
fi
if wants check; then
  command -v pandoc >/dev/null 2>&1 || system+=(pandoc)
  command -v qpdf >/dev/null 2>&1 || system+=(qpdf)
fi
if wants ci; then
  [ -f /usr/include/benchmark/benchmark.h ] || system+=(libbenchmark-dev)
  probe=$(mktemp -d)
  echo 'int LLVMFuzzerTestOneInput(const char *d, long n) { return 0; }' >"$probe/probe.c"
  clang-14 -fsanitize=fuzzer,address -o "$probe/probe" "$probe/probe.c" >/dev/null 2>&1 ||
    system+=(clang-14 libclang-rt-14-dev)
  rm -rf "$probe"
fi

can_apt() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }
apt_updated=
apt_install() {
  [ -n "$apt_updated" ] || { apt-get update -qq && apt_updated=1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

if [ "${#system[@]}" -gt 0 ]; then
  if can_apt; then
    echo "installing with apt-get: ${system[*]}"
    apt_install "${system[@]}"
  else
    echo "missing system packages: ${system[*]} (install them, e.g. sudo apt-get install ${system[*]})" >&2
    exit 1
  fi
fi

# Matrix (which nn_graph()'s sparse graphs need, and the tests and the
# vignette use) ships with R's recommended packages, which a minimal R
# may lack.
rpkgs=(Matrix)
wants test && rpkgs+=(testthat)
# R CMD check --as-cran looks a suggested package that is not installed up
# in CRAN's package database, which this repository may not serve: the
# check installs every package the DESCRIPTION suggests.
wants check && rpkgs+=(knitr rmarkdown igraph parallelly mirai)
missing=()
for pkg in "${rpkgs[@]}"; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" || missing+=("$pkg")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

if can_apt; then
  # Only the packages Debian builds: one it does not have (r-cran-mirai)
  # would fail the whole call.
  [ -n "$apt_updated" ] || { apt-get update -qq && apt_updated=1; }
  debs=()
  for pkg in "${missing[@]}"; do
    apt-cache show "r-cran-${pkg,,}" >/dev/null 2>&1 && debs+=("r-cran-${pkg,,}")
  done
  [ "${#debs[@]}" -eq 0 ] || apt_install "${debs[@]}" || true
fi
# The rest is built from source (tools/install-r-packages.R): a line per
# package here, the compilers' output in the log.
here=$(cd "$(dirname "$0")" && pwd)
log=$(dirname "$here")/build/install-prerequisites.log
mkdir -p "$(dirname "$log")" 2>/dev/null && touch "$log" 2>/dev/null ||
  log=$(mktemp -t veltharix-prerequisites.XXXXXX.log)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
Rscript "$here/install-r-packages.R" "$log" "$jobs" "${missing[@]}"
