#!/bin/sh
# Checks what a user installs: the manual page renders without warnings,
# `cmake --install` puts exactly the binary and the manual page under a
# prefix, and the Debian package builds, installs, runs and removes cleanly.
# Usage: scripts/check-package.sh [build-dir]   (a configured, built tree)
set -eu
build=${1:-build}
cd "$(dirname "$0")/.."

echo "== manual page"
mandoc -Tlint -W warning doc/dorvik.1
warnings=$(groff -man -ww -z doc/dorvik.1 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }

echo "== cmake --install"
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/dorvik ./share/man/man1/dorvik.1 " ] || {
  echo "unexpected files installed: $installed"
  exit 1
}
man -l "$prefix/share/man/man1/dorvik.1" >/dev/null
rm -rf "$prefix"

echo "== Debian package"
(cd "$build" && rm -f dorvik_*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/dorvik_*_*.deb)
dpkg-deb -c "$package"
run_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$package" >/dev/null
work=$(mktemp -d)
cp data/page.png "$work/"
(cd "$work" && /usr/bin/dorvik page.png 31 -0.2 0 255 && test -s filtered.tif)
man -w dorvik
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y dorvik >/dev/null
rm -rf "$work"
if command -v dorvik >/dev/null 2>&1 && [ "$(command -v dorvik)" = /usr/bin/dorvik ]; then
  echo "dorvik is still installed"
  exit 1
fi
echo "package check passed"
