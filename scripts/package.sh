#!/usr/bin/env bash
# Builds what a user installs instead of building from source:
#   static  build-static/sendarbor: one fully static program that runs alone
#           on any x86-64 Linux (copy it anywhere and start it in a folder)
#   deb     build-deb/sendarbor_VERSION-1_ARCH.deb: the Debian package, with
#           the program linked against the system's C library only
# Usage: scripts/package.sh [static] [deb]   (both when none is named)
# Prints the path of each file it made on its last lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

want=("$@")
((${#want[@]})) || want=(static deb)
bash scripts/setup.sh --package

# Debian's hardening flags (stack protector, fortified calls, full RELRO and
# immediate binding), as its own packages are built with; CMake reads them at
# configure time. Without -g: the programs are stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /'; }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
cflags="$(flags CPPFLAGS) $(flags CFLAGS)"
ldflags="$(flags LDFLAGS)"

# Debian ships no static archive of libqrencode: its source is compiled in,
# from Debian's source package (apt checks it against the signed index).
qrencode_source() {
  local dir="$root/build-src" found tarball
  found="$(ls -d "$dir"/qrencode-*/ 2>/dev/null | head -n 1)"
  if [ -z "$found" ]; then
    mkdir -p "$dir"
    # Only the upstream tarball is used; apt fails the whole call when another
    # file of the source package does not come.
    (cd "$dir" && apt-get source --download-only qrencode >/dev/null 2>&1) || true
    tarball="$(ls "$dir"/qrencode_*.orig.tar.* 2>/dev/null | head -n 1)"
    if [ -z "$tarball" ]; then
      echo "package.sh: could not fetch the source of qrencode (apt-get source qrencode)" >&2
      exit 1
    fi
    tar -C "$dir" -xf "$tarball"
    found="$(ls -d "$dir"/qrencode-*/ | head -n 1)"
  fi
  echo "${found%/}"
}
static_args=()
if [ ! -e "$(pkg-config --variable=libdir libqrencode)/libqrencode.a" ]; then
  static_args+=(-DSENDARBOR_QRENCODE_SOURCE_DIR="$(qrencode_source)")
fi

# The shared lock keeps builds on this machine one at a time.
build() { # build DIR CMAKE-ARGS...
  local dir=$1; shift
  flock /tmp/sendarbor-build.lock cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DSENDARBOR_TESTS=OFF -DSENDARBOR_STATIC=ON "${static_args[@]}" "$@" >/dev/null
  flock /tmp/sendarbor-build.lock cmake --build "$dir" -j2 --target sendarbor
}

made=()
for what in "${want[@]}"; do
  case "$what" in
    static)
      build build-static -DSENDARBOR_STATIC_LIBC=ON
      strip --strip-all --remove-section=.comment --remove-section=.note build-static/sendarbor
      made+=("$root/build-static/sendarbor") ;;
    deb)
      build build-deb -DSENDARBOR_STATIC_LIBC=OFF
      rm -f build-deb/*.deb
      (cd build-deb && cpack -G DEB >/dev/null)
      made+=("$(ls "$root"/build-deb/*.deb)") ;;
    *) echo "package.sh: unknown target '$what' (static or deb)" >&2; exit 2 ;;
  esac
done
printf '%s\n' "${made[@]}"
