#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack and checks it: every program,
# page and data file inside under /usr, dependencies that dpkg-shlibdeps computed from
# the binaries (the C library, POCO, libsecret, and Qt with the desktop program), a
# copyright file that carries the notice of all code compiled into the programs, and,
# unpacked with dpkg -x, a D-Bus service file that starts the installed program.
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
        /usr/share/doc/lork-client/copyright /usr/share/doc/lork-client/changelog.gz
        /usr/share/doc/lork-client/examples/lork-client.INI)
[[ $desktop == 1 ]] && wanted+=(/usr/bin/lork-client /usr/share/man/man1/lork-client.1.gz
  /usr/share/applications/lork-client.desktop /usr/share/icons/hicolor/scalable/apps/lork-client.svg
  /usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/lork-client.png
  /usr/share/metainfo/org.lork.client.metainfo.xml
  /usr/share/dbus-1/services/org.lork.Client.service /usr/share/dbus-1/interfaces/org.lork.Client.IAutoLORK.xml
  /usr/share/dbus-1/interfaces/org.lork.Client.Messaging.xml)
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
needs=(libc6 'libstdc\+\+6' 'libpoco(net|foundation)' libsecret-1-0 libsqlite3-0)
[[ $desktop == 1 ]] && needs+=(libqt6widgets6)
for lib in "${needs[@]}"; do
  grep -qE "(^|, )${lib}[0-9a-z]* \(>= " <<<"$depends" || fail "Depends lacks $lib with a version: $depends"
done
# The plugin that draws the window's SVG icon, which dpkg-shlibdeps cannot find.
if [[ $desktop == 1 ]]; then
  grep -qE "(^|, )libqt6svg6(,| |$)" <<<"$depends" || fail "Depends lacks libqt6svg6: $depends"
fi
# The copyright file: every library compiled into a program (the build's list) has a
# paragraph that names it with its licence, and that licence's text.
root=$out/root
dpkg-deb -x "$deb" "$root"
copyright=$root/usr/share/doc/lork-client/copyright
while IFS=$'\t' read -r name version licence programs how; do
  [[ $how == "compiled in"* ]] || continue
  # the paragraph: from a Files line to the blank line, holding the name and its licence
  para=$(awk -v name="$name" 'BEGIN { RS = "" } /^Files:/ && index(tolower($0), tolower(name)) { print }' "$copyright")
  [[ -n $para ]] || { fail "the copyright file has no paragraph for $name ($programs)"; continue; }
  grep -qix "License: $licence" <<<"$para" || fail "the copyright paragraph of $name does not give $licence: $para"
  text=$(awk -v lic="$licence" 'BEGIN { RS = "" } tolower($0) ~ "^license: " tolower(lic) "\n " { print }' "$copyright")
  [[ -n $text ]] || fail "the copyright file lacks the text of $licence"
  for p in $programs; do
    grep -q "/usr/bin/$p" <<<"$para" || fail "the copyright paragraph of $name does not name /usr/bin/$p"
  done
  echo "copyright: $name ($licence) in $programs"
done <"$build/dist/linked-libraries.tsv"

# Unpacked as dpkg would install it: the bus starts the installed program.
if [[ $desktop == 1 ]]; then
  service=$root/usr/share/dbus-1/services/org.lork.Client.service
  grep -qx 'Name=org.lork.Client' "$service" || fail "the service file does not serve org.lork.Client: $(cat "$service")"
  exec_=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$service")
  [[ $exec_ == /usr/bin/lork-client ]] || fail "the service file starts $exec_, not /usr/bin/lork-client"
  [[ -x $root$exec_ ]] || fail "the service file's program $exec_ is not in the package"
  for size in 48 64 128 256; do
    dims=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/lork-client.png")
    grep -q "^PNG image data, $size x $size," <<<"$dims" || fail "the ${size}x${size} icon is $dims"
  done
fi
for p in lorkctl lork-gpsim; do
  "$root/usr/bin/$p" --version >/dev/null || fail "the packaged $p does not run"
done

[[ $failures -eq 0 ]] && echo "package: ${#wanted[@]} files in place, dependencies computed"
exit $((failures > 0))
