# packages.sh -- sourced by ./run and ./test: install missing Debian packages.
#
# need_packages PKG...  installs those of the packages that are not installed
# yet, and does nothing when all of them are.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The packages every build needs (the finder's regular expressions and the
# loader's folding of accented letters use two libraries), and those the
# tests need besides.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config libpcre2-dev libutf8proc-dev)
TEST_PACKAGES=(libgtest-dev tmux wamerican wamerican-insane wbritish-insane python3)
# The fuzz targets (tests/fuzz/run, from ./test): clang and its libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Only the benchmark build (bench/run) needs these.
BENCH_PACKAGES=(libbenchmark-dev)

# configure DIR [cmake options...]: configure a build directory with Ninja.
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}
