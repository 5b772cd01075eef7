# Sourced by the scripts that build, from the clone's root (scripts/test, scripts/build-release,
# scripts/build-win32, and through them scripts/run, scripts/run-win32, scripts/package-win32).
#
# The compiler cache keys on paths relative to the clone (CCACHE_BASEDIR), and the compiler writes the
# clone's paths relative to it (-ffile-prefix-map: debug information and __FILE__), so that a second clone
# of the same sources on this machine reuses what the first compiled. A base folder set by the caller is
# kept when this clone lies inside it.
case "$PWD/" in
  "${CCACHE_BASEDIR:-/nonexistent}"/*) ;;
  *) export CCACHE_BASEDIR=$PWD ;;
esac
prefix_map=-ffile-prefix-map=$PWD/=

# configure <build dir> <cmake arguments...>: configures the folder unless it was configured before with
# the same arguments. Later changes to the CMake files need no new configure here: the build itself reruns
# CMake when one of them changed.
configure() {
  local build=$1
  shift
  local stamp=$build/.configured-with
  if [[ -f $build/build.ninja && -f $build/CMakeCache.txt && -f $stamp && $(<"$stamp") == "$*" ]]; then
    return 0
  fi
  rm -f "$stamp"
  cmake -S . -B "$build" "$@"
  printf '%s' "$*" >"$stamp"
}
