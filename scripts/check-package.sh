#!/bin/sh
# Checks what a user installs: the manual page renders without warnings,
# `cmake --install` puts exactly the binary, the compressed manual page, the
# copyright file and the changelog under a prefix, and the Debian package
# builds, satisfies lintian (no error or warning), carries its description as
# written, and installs, runs and removes cleanly.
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
cmake --install "$build" --prefix "$prefix" --component dorvik >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/dorvik ./share/doc/dorvik/changelog.gz ./share/doc/dorvik/copyright ./share/man/man1/dorvik.1.gz "
[ "$installed" = "$expected" ] || {
  echo "unexpected files installed: $installed"
  exit 1
}
man -l "$prefix/share/man/man1/dorvik.1.gz" >/dev/null
zcat "$prefix/share/man/man1/dorvik.1.gz" | cmp - doc/dorvik.1
zcat "$prefix/share/doc/dorvik/changelog.gz" | cmp - packaging/debian/changelog
grep -qF "$(sed -n 5p LICENSE)" "$prefix/share/doc/dorvik/copyright"
rm -rf "$prefix"

echo "== Debian package"
(cd "$build" && rm -f dorvik_*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/dorvik_*_*.deb)
dpkg-deb -c "$package"
lintian --fail-on error,warning "$package"
version=$(dpkg-deb -f "$package" Version)
dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/doc/dorvik/changelog.gz | zcat |
  head -n 1 | grep -q "^dorvik ($version) " || {
  echo "packaging/debian/changelog has no entry for $version at its top"
  exit 1
}
# The control file's description is the description file, its long part
# indented by one space with "." for an empty line: nothing added or lost.
expected=$(sed -e '1!s/^$/./' -e '1!s/^/ /' packaging/debian/dorvik.description)
[ "$(dpkg-deb -f "$package" Description)" = "$expected" ] || {
  echo "the package's description differs from packaging/debian/dorvik.description:"
  dpkg-deb -f "$package" Description
  exit 1
}
run_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y "./$package" >/dev/null
work=$(mktemp -d)
cp data/page.png "$work/"
(cd "$work" && /usr/bin/dorvik page.png 31 -0.2 0 255 && test -s filtered.tif)
man -w dorvik
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y dorvik >/dev/null
rm -rf "$work"
if command -v dorvik >/dev/null 2>&1 && [ "$(command -v dorvik)" = /usr/bin/dorvik ]; then
  echo "dorvik is still installed"
  exit 1
fi
echo "package check passed"
