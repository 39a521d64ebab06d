#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack and checks it: every program,
# page and data file inside under /usr, and dependencies that dpkg-shlibdeps computed from
# the binaries (the C library, POCO, libsecret, and Qt with the desktop program).
#   package-test.sh BUILD_DIR HAS_DESKTOP_PROGRAM(0|1)
set -euo pipefail
build=$1 desktop=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"; exit 1
fi
deb=$(ls "$out"/*.deb)
echo "built $(basename "$deb")"

failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#')
echo "$contents" | grep -v '/$'
wanted=(/usr/bin/lorkctl /usr/bin/lork-gpsim /usr/share/man/man1/lorkctl.1.gz
        /usr/share/man/man1/lork-gpsim.1.gz /usr/share/bash-completion/completions/lorkctl
        /usr/share/doc/lork-client/copyright /usr/share/doc/lork-client/changelog.gz)
[[ $desktop == 1 ]] && wanted+=(/usr/bin/lork-client /usr/share/man/man1/lork-client.1.gz
  /usr/share/applications/lork-client.desktop /usr/share/icons/hicolor/scalable/apps/lork-client.svg
  /usr/share/metainfo/org.lork.client.metainfo.xml)
for f in "${wanted[@]}"; do
  grep -qx -- "$f" <<<"$contents" || fail "not in the package: $f"
done
outside=$(grep -v '^/usr/' <<<"$contents" | grep -vx '/' || true)
[[ -z $outside ]] || fail "in the package outside /usr: $outside"

fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends Maintainer Section Description)
echo "$fields"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -qx "Version: $version" <<<"$fields" || fail "the version is not the project's $version"
depends=$(dpkg-deb -f "$deb" Depends)
needs=(libc6 'libstdc\+\+6' 'libpoco(net|foundation)' libsecret-1-0)
[[ $desktop == 1 ]] && needs+=(libqt6widgets6)
for lib in "${needs[@]}"; do
  grep -qE "(^|, )${lib}[0-9a-z]* \(>= " <<<"$depends" || fail "Depends lacks $lib with a version: $depends"
done
# The plugin that draws the window's SVG icon, which dpkg-shlibdeps cannot find.
if [[ $desktop == 1 ]]; then
  grep -qE "(^|, )libqt6svg6(,| |$)" <<<"$depends" || fail "Depends lacks libqt6svg6: $depends"
fi
[[ $failures -eq 0 ]] && echo "package: ${#wanted[@]} files in place, dependencies computed"
exit $((failures > 0))
