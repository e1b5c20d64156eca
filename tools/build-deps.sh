# Sourced by varnok.sh and test.sh: finds the missing build dependencies and
# installs them (as root) or names them and exits, and configures a build folder.

have_gtest() {
    [ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ]
}

# Prints the Debian packages of the compiler and CMake that are not installed.
missing_build_tools() {
    command -v cmake >/dev/null || echo cmake
    command -v g++ >/dev/null || echo g++
}

install_packages() {
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq "$@"
    else
        echo "Missing build dependencies; install them with: sudo apt-get install $*" >&2
        exit 1
    fi
}

# Configures build/<variant> in the one way both scripts share, so that neither
# rebuilds what the other built: the tests are built when GoogleTest is
# installed. Warnings are errors only where VARNOK_WERROR=ON asks for it (CI):
# a user's newer compiler may warn where ours does not, and must still build.
configure_variant() {
    local variant=$1 tests=OFF
    # The WebAssembly builds (emscripten's toolchain) have presets of their own.
    if [ "$variant" = wasm ] || [ "$variant" = wasm-single ]; then
        cmake --preset "$variant" -DVARNOK_WERROR="${VARNOK_WERROR:-OFF}"
        return
    fi
    have_gtest && tests=ON
    cmake -S . -B "build/$variant" -DVARNOK_VARIANT="$variant" -DVARNOK_WERROR="${VARNOK_WERROR:-OFF}" -DVARNOK_BUILD_TESTS="$tests"
}
