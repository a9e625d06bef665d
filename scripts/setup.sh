#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing sendarbor need.
# Idempotent: when everything is present it only checks and returns.
# Usage: scripts/setup.sh [--tests] [--package] [--windows]
#   --package  also what scripts/package.sh needs for the static program and
#              the Debian package
#   --tests    also what the tests need, the package checks included
#   --windows  also what the Windows build needs: the MinGW-w64 cross-compiler,
#              Wine to run its tests, and the sources of utf8proc, libarchive
#              and qrencode from Debian's source packages, unpacked (with
#              Debian's patches) into .cache/windows-sources
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_packages=(g++ cmake make pkg-config libboost1.81-dev libboost-url1.81-dev
  libutf8proc-dev libkainjow-mustache-dev libfmt-dev libarchive-dev libqrencode-dev liburing-dev libssl-dev)
# dpkg-buildflags and dpkg-shlibdeps; the static archives (and link names) of
# what libarchive uses itself.
package_packages=(dpkg-dev nettle-dev libacl1-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev
  zlib1g-dev)
test_packages=(libgtest-dev curl chromium nodejs npm unzip zbar-tools librsvg2-bin fuse3 python3-fusepy openssl testssl.sh
  # WebDAV clients for the share below /dav/.
  rclone davfs2
  # The package checks: lintian, systemd-analyze, a clean Debian root, file(1),
  # and seccomp for starting the program in the service's sandbox.
  lintian systemd debootstrap file python3-seccomp
  # Instances sharing a GlusterFS volume behind HAProxy (tests/multi).
  glusterfs-server glusterfs-client haproxy)
# The Windows build: GoogleTest's sources come with googletest (/usr/src/googletest).
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine googletest patch xz-utils bzip2)
# Source packages for the Windows build: name, version, unpacked folder.
windows_sources=("utf8proc 2.8.0 utf8proc-2.8.0" "libarchive 3.6.2 libarchive-3.6.2" "qrencode 4.1.1 qrencode-4.1.1")

wanted=("${build_packages[@]}")
windows=false
sources_wanted=false
for arg in "$@"; do
  case "$arg" in
    --tests) wanted+=("${package_packages[@]}" "${test_packages[@]}"); sources_wanted=true ;;
    --package) wanted+=("${package_packages[@]}"); sources_wanted=true ;;
    --windows) wanted+=("${windows_packages[@]}"); windows=true; sources_wanted=true ;;
    *) echo "setup: unknown option $arg (use --tests, --package, --windows)" >&2; exit 2 ;;
  esac
done

export DEBIAN_FRONTEND=noninteractive
updated=false
apt_update() {
  if ! $updated; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    updated=true
  fi
}

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
    # node and npm may come from outside Debian's packages; accept the commands.
    case "$pkg" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$pkg")
  fi
done

# The package build and the Windows build compile libraries from Debian's
# source packages: that needs source entries beside the binary ones, made from
# this machine's own Debian sources.
has_deb_src() {
  grep -qsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources
}
if $sources_wanted && ! has_deb_src; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/sendarbor-deb-src.sources
  else
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb /\1deb-src /' \
      >/etc/apt/sources.list.d/sendarbor-deb-src.list
  fi
  echo "setup: added Debian source entries"
  apt_update
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt_update
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The tests start a glusterd of their own in private namespaces; the one the
  # package enables would listen on every address of this machine.
  if [[ " ${missing[*]} " == *" glusterfs-server "* && -d /run/systemd/system ]]; then
    systemctl disable --now glusterd.service >/dev/null 2>&1 || true
  fi
fi

$windows || exit 0

# --- sources of the Windows build's libraries, from Debian's source packages ---
sources="$root/.cache/windows-sources"
downloads="$root/.cache/windows-downloads"
needed=()
for entry in "${windows_sources[@]}"; do
  read -r name version folder <<<"$entry"
  [[ -f "$sources/$folder/.unpacked" ]] || needed+=("$entry")
done
((${#needed[@]})) || exit 0

apt_update

mkdir -p "$sources" "$downloads"
for entry in "${needed[@]}"; do
  read -r name version folder <<<"$entry"
  echo "setup: fetching the source of $name $version"
  # The Debian part may be missing from the mirror (its patches are then not
  # applied); the original sources must be there.
  (cd "$downloads" && apt-get source --download-only -qq "$name" >/dev/null 2>&1) || true
  orig=$(ls "$downloads/${name}_${version}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
  if [[ -z "$orig" ]]; then
    echo "setup: the source package of $name $version could not be fetched" >&2
    exit 1
  fi
  rm -rf "${sources:?}/$folder"
  tar -xf "$orig" -C "$sources"
  debian=$(ls "$downloads/${name}_${version}"-*.debian.tar.* 2>/dev/null | head -1 || true)
  if [[ -n "$debian" ]]; then
    tar -xf "$debian" -C "$sources/$folder"
    if [[ -f "$sources/$folder/debian/patches/series" ]]; then
      while read -r patch _; do
        [[ -z "$patch" || "$patch" == \#* ]] && continue
        patch -d "$sources/$folder" -p1 -s --forward <"$sources/$folder/debian/patches/$patch"
      done <"$sources/$folder/debian/patches/series"
    fi
  fi
  touch "$sources/$folder/.unpacked"
done
