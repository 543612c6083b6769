#!/usr/bin/env bash
# Builds the libraries that tapetone-decode.exe needs, for 64-bit Windows with
# Debian's mingw-w64, from Debian's own source packages of the same suite:
# libsndfile with FLAC, Ogg, Vorbis, Opus, mpg123 and lame, and PortAudio with
# its WASAPI and MME hosts. The LGPL ones (libsndfile, mpg123, lame) are DLLs,
# so that a person can put others beside the exe; the rest (BSD, MIT-style)
# are static libraries linked into libsndfile's DLL or the exe.
#
# The result is cached outside the clone, under
#   ${TAPETONE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tapetone-win-deps}/KEY
# where KEY names the source versions and the hash of this script and its
# patches: a second run with the same sources and the same script reuses it at
# once, a change of either builds anew. The last line on standard output is the
# prefix (bin/ with the DLLs, lib/ with the import and static libraries and
# their pkg-config files, include/, licences/ with every licence text).
#
# Usage: packaging/windows/deps/build.sh            (JOBS=N to set the build's parallelism)
# Needs (tests/run-windows.sh installs them): dpkg-dev, debian-archive-keyring, patch, cmake,
# make, mingw-w64 (gcc and g++, posix), xz-utils, bzip2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
cache=${TAPETONE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tapetone-win-deps}
mkdir -p "$cache"
say() { echo "tapetone-win-deps: $*" >&2; }

# The source packages.
packages=(libogg libvorbis flac opus lame mpg123 libsndfile portaudio19)

# One build at a time per cache: a second run waits for the first and then
# finds its result.
exec 9>"$cache/lock"
flock 9

# An APT of our own, with deb-src lines for the suite this system runs, so
# that no file of the system changes and no root is needed to read sources.
apt_dir=$cache/apt
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,parts}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main
EOF
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
EOF
export APT_CONFIG=$apt_dir/apt.conf

script_hash=$( (cat "$0"; find "$here/patches" -type f | LC_ALL=C sort | xargs cat) | sha256sum | cut -c1-16)
if ! apt-get -q update >"$apt_dir/update.log" 2>&1; then
  # No archive to ask: a build made before by this same script still serves.
  last=$(ls -td "$cache"/*-"$script_hash" 2>/dev/null | head -n1 || true)
  if [ -n "$last" ] && [ -f "$last/done" ]; then
    say "the archive cannot be reached (see $apt_dir/update.log); using $last"
    echo "$last"
    exit 0
  fi
  cat "$apt_dir/update.log" >&2
  say "the archive cannot be reached and nothing is cached"
  exit 1
fi
versions=()
for p in "${packages[@]}"; do
  v=$(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -n1)
  [ -n "$v" ] || { say "no source package $p in $suite"; exit 1; }
  versions+=("$p=$v")
done
key=$(printf '%s\n' "${versions[@]}" | sha256sum | cut -c1-16)-$script_hash
prefix=$cache/$key
if [ -f "$prefix/done" ]; then
  say "cached: $prefix"
  echo "$prefix"
  exit 0
fi

say "building ${versions[*]} with $jobs jobs into $prefix"
start=$SECONDS
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"/{bin,lib,include,licences}
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# No stack protector (it would need libssp beside every DLL) and no fortified
# string functions (mingw's headers give them only with libssp too).
export CFLAGS="-O2 -D_FORTIFY_SOURCE=0 -fno-stack-protector" CPPFLAGS="-I$prefix/include"
export LDFLAGS="-L$prefix/lib -static-libgcc"

# Fetches and unpacks one source package into $work/NAME: the upstream tarball
# with Debian's patches applied (by hand: `apt-get source` would stop on
# mpg123's missing signature file, though apt has checked every file it got
# against the archive's signed index), then the project's own patches.
unpack() {
  local name=$1 version=$2 dir=$work/$1
  mkdir -p "$work/dl-$name"
  (cd "$work/dl-$name" && apt-get -q source --download-only "$name=$version" >log 2>&1 || true)
  local orig debian
  orig=$(ls "$work/dl-$name"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
  debian=$(ls "$work/dl-$name"/*.debian.tar.* 2>/dev/null | head -n1 || true)
  if [ -z "$orig" ] || [ -z "$debian" ]; then
    cat "$work/dl-$name/log" >&2
    say "could not fetch the source of $name $version"
    exit 1
  fi
  mkdir -p "$dir"
  tar -xf "$orig" -C "$dir" --strip-components=1
  tar -xf "$debian" -C "$dir"
  if [ -f "$dir/debian/patches/series" ]; then
    grep -v '^\s*#' "$dir/debian/patches/series" | while read -r patch _; do
      [ -n "$patch" ] && patch -d "$dir" -p1 -s -N <"$dir/debian/patches/$patch"
    done
  fi
  if [ -d "$here/patches/$name" ]; then
    for patch in "$here/patches/$name"/*.patch; do
      patch -d "$dir" -p1 -s -N <"$patch"
    done
  fi
  # Licence texts travel with the result, for the zip.
  mkdir -p "$prefix/licences/$name"
  cp "$dir/debian/copyright" "$prefix/licences/$name/copyright"
  for f in COPYING COPYING.LGPL COPYING.Xiph LICENSE LICENSE.txt LICENCE; do
    [ -f "$dir/$f" ] && cp "$dir/$f" "$prefix/licences/$name/"
  done
  echo "$name $version" >>"$prefix/licences/versions.txt"
}

# A configure build into the prefix.
configure_build() {
  local dir=$work/$1
  shift
  (cd "$dir" && ./configure --host=$host --prefix="$prefix" "$@" >"$dir/configure.out" 2>&1 \
     || { tail -n 40 "$dir/configure.out" >&2; exit 1; })
  make -C "$dir" -j"$jobs" >"$dir/make.out" 2>&1 || { tail -n 40 "$dir/make.out" >&2; exit 1; }
  make -C "$dir" install >"$dir/install.out" 2>&1 || { tail -n 40 "$dir/install.out" >&2; exit 1; }
}

# A CMake build into the prefix.
cmake_build() {
  local dir=$work/$1
  shift
  cmake -S "$dir" -B "$dir/_build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir/configure.out" 2>&1 \
    || { tail -n 40 "$dir/configure.out" >&2; exit 1; }
  cmake --build "$dir/_build" -j"$jobs" >"$dir/make.out" 2>&1 || { tail -n 40 "$dir/make.out" >&2; exit 1; }
  cmake --install "$dir/_build" >"$dir/install.out" 2>&1 || { tail -n 40 "$dir/install.out" >&2; exit 1; }
}

# Builds the source package `name` into the prefix.
build_one() {
  local name=$1 version="" pv
  for pv in "${versions[@]}"; do [ "${pv%%=*}" = "$name" ] && version=${pv#*=}; done
  say "$name $version (at $((SECONDS - start)) s)"
  unpack "$name" "$version"
  case $name in
    libogg)
      configure_build libogg --disable-shared --enable-static ;;
    libvorbis)
      configure_build libvorbis --disable-shared --enable-static --disable-docs --disable-examples \
        --disable-oggtest ;;
    flac)
      cmake_build flac -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF \
        -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF ;;
    opus)
      # Its CMake build does not turn the stack protector off; configure does.
      configure_build opus --disable-shared --enable-static --disable-stack-protector --disable-doc \
        --disable-extra-programs ;;
    lame)
      configure_build lame --enable-shared --disable-static --disable-frontend --disable-gtktest ;;
    mpg123)
      configure_build mpg123 --enable-shared --disable-static --with-cpu=x86-64 \
        --with-audio=dummy --enable-modules=no ;;
    libsndfile)
      # FLAC is linked statically (FLAC__NO_DLL); its Windows code needs shlwapi.
      CFLAGS="$CFLAGS -DFLAC__NO_DLL" cmake_build libsndfile -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON \
        -DENABLE_MPEG=ON -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULE=ON \
        -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -lshlwapi" ;;
    portaudio19)
      # Its configure (not its CMake, which gives WASAPI to MSVC alone) builds
      # both hosts against mingw-w64's own headers (the patches).
      touch "$work/portaudio19/configure"
      configure_build portaudio19 --disable-shared --enable-static --with-winapi=wasapi,wmme ;;
  esac
  say "$name done (at $((SECONDS - start)) s)"
}

# Builds the packages named at the same time; fails when one failed.
together() {
  local pids=() failed=0 p
  for name in "$@"; do
    build_one "$name" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  return $failed
}

# Most of the time goes to configure scripts, which use one core each: the
# chains that do not need each other run at once. Vorbis, FLAC and Opus need
# Ogg; libsndfile needs all but PortAudio.
# (Each in the background as a command of its own: in a test such as `a &&
# b` a failing step inside `a` would not end it.)
(
  build_one libogg
  together libvorbis flac opus
) &
xiph=$!
together lame mpg123 portaudio19 &
others=$!
failed=0
wait "$xiph" || failed=1
wait "$others" || failed=1
[ "$failed" = 0 ] || { say "a library failed to build (its output is above)"; exit 1; }
build_one libsndfile

# Only Windows' own DLLs and the three of the prefix may be needed.
for dll in "$prefix"/bin/*.dll; do
  $STRIP --strip-unneeded "$dll"
  $host-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | while read -r needed; do
    case ${needed,,} in
      libsndfile.dll|libmpg123-0.dll|libmp3lame-0.dll) ;;
      kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ole32.dll|shlwapi.dll|shell32.dll|winmm.dll) ;;
      api-ms-win-*) ;;
      *) say "$(basename "$dll") needs $needed, which is not shipped"; exit 1 ;;
    esac
  done
done
touch "$prefix/done"
say "built in $((SECONDS - start)) s: $prefix"
echo "$prefix"
