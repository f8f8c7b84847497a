#!/bin/sh
# scripts/install-dependencies.sh against stand-ins for dpkg-query, apt-get
# and the tools it looks for: apt-get runs only for what is missing, and
# where there is no dpkg the script names what is missing and installs nothing.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
script="$SOURCE_DIR/scripts/install-dependencies.sh"

# fake NAME BODY: a program in $work/fake that runs BODY (sh).
mkdir "$work/fake"
fake() {
  printf '#!/bin/sh\n%s\n' "$2" >"$work/fake/$1"
  chmod +x "$work/fake/$1"
}
fake dpkg-query 'for package; do :; done
case " $MISSING " in *" $package "*) exit 1 ;; esac
printf "install ok installed"'
fake apt-get 'echo "apt-get $*" >>"$CALLS"'
fake sudo 'exec "$@"'
CALLS=$work/calls
export CALLS

# With dpkg: arguments | packages reported missing | expected output | expected apt-get calls
for case in \
  "|||" \
  "--all|||" \
  "|valgrind libgtest-dev|Installing: libgtest-dev valgrind|apt-get update
apt-get install -y --no-install-recommends libgtest-dev valgrind" \
  "--all|file lintian parallel|Installing: lintian parallel file|apt-get update
apt-get install -y --no-install-recommends lintian parallel file" \
  "|file lintian|Installing: file|apt-get update
apt-get install -y --no-install-recommends file" \
  "|lintian clang||"; do
  arguments=${case%%|*}
  rest=${case#*|}
  missing=${rest%%|*}
  rest=${rest#*|}
  expected_output=${rest%%|*}
  expected_calls=${rest#*|}
  rm -f "$CALLS"
  # shellcheck disable=SC2086
  output=$(MISSING=$missing PATH="$work/fake:$PATH" sh "$script" $arguments)
  expect_equal "dpkg, missing [$missing], status" "$?" 0
  expect_equal "dpkg, missing [$missing], output" "$output" "$expected_output"
  expect_equal "dpkg, missing [$missing], apt-get" "$(cat "$CALLS" 2>/dev/null)" "$expected_calls"
done

# Without dpkg (a PATH of stand-ins only): which tools exist | expected output
everything="g++ make cmake libfreeimage-dev libtiff-dev libseccomp-dev libgtest-dev valgrind"
rm -f "$work/fake/dpkg-query"
for case in \
  "|This system has no dpkg, so nothing was installed. Missing:
  a C++17 compiler (g++; set CXX to use another)
  make
  CMake 3.18 or later (cmake)
  the FreeImage library and its header FreeImage.h
  libtiff 4.5 or later and its header tiffio.h
  the libseccomp library and its header seccomp.h
  GoogleTest (gtest/gtest.h)
  valgrind
Install them with the system's package manager (on Debian: $everything)." \
  "g++ make cmake valgrind|" \
  "g++ make valgrind no-freeimage|This system has no dpkg, so nothing was installed. Missing:
  CMake 3.18 or later (cmake)
  the FreeImage library and its header FreeImage.h
Install them with the system's package manager (on Debian: $everything)."; do
  tools=${case%%|*}
  expected_output=${case#*|}
  rm -rf "$work/nodpkg"
  mkdir "$work/nodpkg"
  cp "$work/fake/apt-get" "$work/nodpkg/"
  for tool in $tools; do
    case $tool in
      g++) # A compiler that finds every header, or all but FreeImage's.
        printf '%s\n' '#!/bin/sh' 'while read -r line; do' \
          '  case $line in *FreeImage.h*) [ -z "$NO_FREEIMAGE" ] || exit 1 ;; esac' \
          'done' >"$work/nodpkg/g++" ;;
      no-freeimage) ;;
      *) printf '#!/bin/sh\n' >"$work/nodpkg/$tool" ;;
    esac
    chmod +x "$work/nodpkg/"* 2>/dev/null
  done
  no_freeimage=""
  case " $tools " in *" no-freeimage "*) no_freeimage=1 ;; esac
  rm -f "$CALLS"
  output=$(env -u CXX NO_FREEIMAGE="$no_freeimage" PATH="$work/nodpkg" /bin/sh "$script")
  status=$?
  expect_equal "no dpkg, tools [$tools], status" "$status" "$([ -n "$expected_output" ] && echo 1 || echo 0)"
  expect_equal "no dpkg, tools [$tools], output" "$output" "$expected_output"
  [ ! -e "$CALLS" ] || fail "no dpkg, tools [$tools]: apt-get was called"
done

# The full check needs dpkg itself.
output=$(PATH="$work/nodpkg" /bin/sh "$script" --all)
expect_equal "no dpkg, --all, status" "$?" 1
expect_equal "no dpkg, --all, output" "$output" \
  "This system has no dpkg: the full check (.ci/run) builds and installs a Debian
package and needs Debian 12 or a system like it."

finish
