#!/bin/sh
# Installs the Debian packages that building and testing dorvik needs, when
# any of them is missing; does nothing, and calls no apt-get, when all are
# there. Uses sudo when not run as root. On a system without dpkg it installs
# nothing: it looks for the programs and headers themselves and names what is
# missing.
# Usage: scripts/install-dependencies.sh [--all]   (--all: what .ci/run needs too)
set -eu

packages="g++ make cmake libfreeimage-dev libtiff-dev libseccomp-dev libgtest-dev valgrind"
if [ "${1:-}" = "--all" ]; then
  # The sanitizer and fuzz builds, benchmarks, manual page lint, the package
  # check (lintian) and the batch recipe tests (an ssh server on the loopback
  # address and rsync; a one-node Slurm cluster and munge).
  packages="$packages clang libclang-rt-14-dev libbenchmark-dev mandoc groff-base
    lintian openssh-server openssh-client rsync slurmctld slurmd slurm-client munge"
  # The OCR benchmark's smoke run.
  packages="$packages tesseract-ocr tesseract-ocr-eng python3 python3-pil python3-numpy
    fonts-dejavu-core fonts-liberation"
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  if [ "${1:-}" = "--all" ]; then
    echo "This system has no dpkg: the full check (.ci/run) builds and installs a Debian"
    echo "package and needs Debian 12 or a system like it."
    exit 1
  fi
  # What each package provides, found without a package manager.
  compiler=${CXX:-g++}
  has_header() { printf '#include <%s>\n' "$1" | "$compiler" -x c++ -E - >/dev/null 2>&1; }
  missing=""
  command -v "$compiler" >/dev/null 2>&1 || missing="$missing
  a C++17 compiler ($compiler; set CXX to use another)"
  command -v make >/dev/null 2>&1 || missing="$missing
  make"
  command -v cmake >/dev/null 2>&1 || missing="$missing
  CMake 3.18 or later (cmake)"
  has_header FreeImage.h || missing="$missing
  the FreeImage library and its header FreeImage.h"
  has_header tiffio.h || missing="$missing
  libtiff 4.5 or later and its header tiffio.h"
  has_header seccomp.h || missing="$missing
  the libseccomp library and its header seccomp.h"
  has_header gtest/gtest.h || missing="$missing
  GoogleTest (gtest/gtest.h)"
  command -v valgrind >/dev/null 2>&1 || missing="$missing
  valgrind"
  [ -z "$missing" ] && exit 0
  echo "This system has no dpkg, so nothing was installed. Missing:$missing"
  echo "Install them with the system's package manager (on Debian: $packages)."
  exit 1
fi

# The Python module (pybind11, the interpreter's headers, numpy) and its tests
# and README examples: PIL, and OCRmyPDF with what the plugin's test uses;
# GNU parallel, YAML and Dask's distributed scheduler for the batch recipes'
# tests, man-db so that the manual
# page can be read, and what the package step (cpack -G DEB) calls: file and
# dpkg-shlibdeps. Without dpkg these are left out: the build makes the module
# only where it finds pybind11, and the tests that need a missing tool skip
# with the reason.
packages="$packages pybind11-dev python3-dev python3-numpy python3-pil
  ocrmypdf img2pdf poppler-utils tesseract-ocr-eng fonts-dejavu-core fonts-liberation
  parallel man-db python3-yaml python3-distributed dpkg-dev file"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
echo "Installing:$missing"
run_as_root apt-get update
# shellcheck disable=SC2086
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
