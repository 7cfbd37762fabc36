# packages.sh -- sourced by ./run, ./test and the bench scripts: install the
# Debian packages a step needs, and configure a build directory.
#
# need_packages WHY PKG...  installs those of the packages that are not
# installed yet, saying first which and what for (WHY); it does nothing when
# all of them are. Not as root, it says that it runs apt-get through sudo
# before sudo asks for anything.
need_packages() {
    local why=$1 missing=() p
    shift
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages for $why: ${missing[*]}"
    local sudo=
    if [ "$(id -u)" -ne 0 ]; then
        sudo=sudo
        echo "Not running as root: apt-get runs through sudo."
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The packages every build needs (the finder's regular expressions and the
# loader's folding of accented letters use two libraries), and those the
# tests need besides.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config libpcre2-dev libutf8proc-dev)
TEST_PACKAGES=(libgtest-dev tmux wamerican wamerican-insane wbritish-insane python3 wordnet-base)
# The finder's searches by meaning read this database (its data alone).
MEANS_PACKAGES=(wordnet-base)
# The fuzz targets (tests/fuzz/run, from ./test): clang and its libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Only the benchmark build (bench/run) needs these.
BENCH_PACKAGES=(libbenchmark-dev)

# configure PRESET [cmake options...]: configure the build directory of one
# of CMakePresets.json's presets (default, dev, asan, fuzz, bench); -B DIR
# among the options puts it elsewhere.
configure() {
    local preset=$1
    shift
    cmake --preset "$preset" -Wno-dev "$@" >/dev/null
}
