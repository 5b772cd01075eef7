# Sourced by scripts/run-win32, from the clone's root: the Windows libraries' prefix without asking the
# mirror again once they are built. scripts/build-win32-deps refreshes its source lists and asks for
# Debian's newest versions at every call, which a start to try the program by hand does not need; the
# prefix it gave last is recorded under a hash of what it is built with besides those versions (the
# script, the toolchain file, the compiler, zlib), and reused while that prefix is complete.

# win32_deps_prefix: prints the prefix, building or finding it with scripts/build-win32-deps when none
# is recorded for this recipe.
win32_deps_prefix() {
  local cache=${VELLORAND_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellorand/win32-deps}
  local recipe record prefix
  recipe=$({
    dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev 2>/dev/null || true
    x86_64-w64-mingw32-gcc-posix --version 2>/dev/null | head -1
    cat scripts/build-win32-deps cmake/mingw-w64-x86_64.cmake
  } | sha256sum | cut -c1-16)
  record=$cache/last-$recipe
  if [[ -f $record ]]; then
    prefix=$(<"$record")
    if [[ -f $prefix/.complete ]]; then
      echo "$prefix"
      return 0
    fi
  fi
  prefix=$(scripts/build-win32-deps | tail -n 1)
  [[ -f $prefix/.complete ]] || return 1
  mkdir -p "$cache"
  printf '%s\n' "$prefix" >"$record.part" && mv "$record.part" "$record"
  echo "$prefix"
}
