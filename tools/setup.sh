#!/usr/bin/env bash
# Installs what the build and the tests need, and fetches the JUCE 8 source tree into the
# git-ignored cache. Safe to run again: every step is skipped when its result is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.cache"
juce_version=8.0.6
juce_dir="$cache/juce-$juce_version"
httplib_version=0.11.4
httplib_dir="$cache/cpp-httplib-$httplib_version"

packages=(
  build-essential cmake ninja-build pkg-config ccache dpkg-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libfreetype-dev libfontconfig-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libxrender-dev libpng-dev libjpeg-dev zlib1g-dev libdeflate-dev libisal-dev libutf8proc-dev libssl-dev libsecret-1-dev libglib2.0-dev
  libcpp-httplib-dev libarchive-tools pkexec googletest libgtest-dev libgmock-dev
  xvfb xauth xdotool wmctrl openbox x11-utils imagemagick dbus dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver zip unzip p7zip-full fastjar python3 curl openssl time ca-certificates shellcheck
  at-spi2-core libatk-adaptor python3-pyatspi python3-gi glib-networking gsettings-desktop-schemas orca
  clang-15 libc++-15-dev libc++abi-15-dev gdb
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine's Node.js brings its own npm; Debian's nodejs only where there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages come from Debian's archive; the system's apt configuration is left alone: a
# private sources list, state and cache live under .cache/apt.
apt_dir="$cache/apt"
apt_opts=()
apt_ready=no
prepare_source_apt() {
  [ "$apt_ready" = yes ] && return
  local mirror
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | grep -v security | head -n 1)
  [ -n "$mirror" ] || mirror=$(grep -rhoE '^(URIs:|deb) +[a-z]+://[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null | grep -v security | head -n 1 | awk '{print $2}')
  [ -n "$mirror" ] || { echo "setup: no Debian mirror found in the apt configuration" >&2; exit 1; }
  mirror=${mirror%/}/
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/src"
  printf 'deb-src [trusted=yes] %s %s main\n' "$mirror" trixie "$mirror" bookworm > "$apt_dir/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq
  apt_ready=yes
}

# Unpacks the source package NAME at VERSION into the folder DEST (replaced whole); the download
# is kept in .cache/apt/src.
unpack_source() {
  local name=$1 version=$2 dest=$3 dsc
  dsc=$(ls "$apt_dir/src/${name}_$version"*.dsc 2>/dev/null | head -n 1 || true)
  if [ -z "$dsc" ]; then
    prepare_source_apt
    (cd "$apt_dir/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$name=$(apt-cache "${apt_opts[@]}" showsrc "$name" | awk -v v="$version" '$1 == "Version:" && index($2, v) == 1 { print $2; exit }')")
    dsc=$(ls "$apt_dir/src/${name}_$version"*.dsc | head -n 1)
  fi
  rm -rf "$dest.tmp"
  (cd "$apt_dir/src" && dpkg-source --no-check -x "$(basename "$dsc")" "$dest.tmp" >/dev/null)
  # dpkg-source leaves a copy of the upstream tarball beside the folder.
  rm -f "$(dirname "$dest")/${name}_"*.orig.tar.*
}

# JUCE 8, from Debian's next release, with the project's patches. The stamp of the patch series:
# the digest of the patches' digests, in order (the configure computes the same and stops when
# the tree's differs).
stamp=$(for patch in "$root"/tools/juce-patches/*.patch; do sha256sum < "$patch" | cut -c1-64; done | sha256sum | cut -c1-16)
if [ ! -f "$juce_dir/CMakeLists.txt" ] || [ "$(cat "$juce_dir/.patches" 2>/dev/null)" != "$stamp" ]; then
  unpack_source juce "$juce_version" "$juce_dir"
  for patch in "$root"/tools/juce-patches/*.patch; do
    [ -e "$patch" ] || continue
    patch -d "$juce_dir.tmp" -p1 --forward --quiet < "$patch"
  done
  echo "$stamp" > "$juce_dir.tmp/.patches"
  rm -rf "$juce_dir"
  mv "$juce_dir.tmp" "$juce_dir"
fi

# cpp-httplib's single header, the release of the system's library: Debian's package is compiled
# against GCC's C++ library, which the clang and libc++ build cannot link.
if [ ! -f "$httplib_dir/httplib.h" ]; then
  unpack_source cpp-httplib "$httplib_version" "$httplib_dir"
  rm -rf "$httplib_dir"
  mv "$httplib_dir.tmp" "$httplib_dir"
fi

# The page's typeface, the page tests' accessibility checker and the workflow's schema check come
# from the npm registry.
if [ -f "$root/package.json" ] && { [ ! -d "$root/node_modules/@ibm/plex-sans" ] || [ ! -f "$root/node_modules/axe-core/axe.min.js" ] \
     || [ ! -f "$root/node_modules/@action-validator/cli/cli.mjs" ]; }; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
echo "setup: ready (JUCE at $juce_dir)"
