#!/bin/sh
# Installs the Debian packages that building and testing dorvik needs, when
# any of them is missing. Uses sudo when not run as root.
set -eu

packages="g++ make cmake libfreeimage-dev libtiff-dev libseccomp-dev libgtest-dev valgrind"
if [ "${1:-}" = "--all" ]; then
  # Everything the full check in .ci/run uses as well.
  packages="$packages clang libclang-rt-14-dev libbenchmark-dev mandoc groff-base man-db dpkg-dev"
  # The OCR benchmark's smoke run.
  packages="$packages tesseract-ocr tesseract-ocr-eng python3 python3-pil python3-numpy fonts-dejavu-core fonts-liberation"
fi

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
