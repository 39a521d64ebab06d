#!/usr/bin/env bash
# Installs the build tree under a temporary DESTDIR as a Debian system would (prefix /usr)
# and checks what landed: every file in its place, each program answering --help from
# there, the desktop entry and the AppStream metadata accepted by their validators, the
# icons at their sizes, a D-Bus service file that starts the program under the install's
# prefix (under another prefix too), and each manual page rendered by man without a warning.
#   install-tree-test.sh BUILD_DIR HAS_DESKTOP_PROGRAM(0|1) HAS_AUTOMATION(0|1)
set -euo pipefail
build=$1 desktop=$2 automation=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || { cat "$root.log"; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
usr=$root/usr

expected=(
  bin/lorkctl
  bin/lork-gpsim
  share/man/man1/lorkctl.1.gz
  share/man/man1/lork-gpsim.1.gz
  share/bash-completion/completions/lorkctl
  share/doc/lork-client/copyright
  share/doc/lork-client/changelog.gz
  share/doc/lork-client/examples/lork-client.INI
)
programs=(lorkctl lork-gpsim)
if [[ $desktop == 1 ]]; then
  expected+=(
    bin/lork-client
    share/man/man1/lork-client.1.gz
    share/applications/lork-client.desktop
    share/icons/hicolor/scalable/apps/lork-client.svg
    share/metainfo/org.lork.client.metainfo.xml
    share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/lork-client.png
    share/dbus-1/services/org.lork.Client.service
  )
  programs+=(lork-client)
fi
if [[ $automation == 1 ]]; then
  expected+=(share/dbus-1/interfaces/org.lork.Client.IAutoLORK.xml share/dbus-1/interfaces/org.lork.Client.Messaging.xml)
fi

failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

for f in "${expected[@]}"; do
  [[ -f $usr/$f ]] || fail "missing: /usr/$f"
done
for p in "${programs[@]}"; do
  [[ -x $usr/bin/$p ]] || fail "not executable: /usr/bin/$p"
done
# nothing outside /usr, nothing of the build (static libraries, headers, tests)
stray=$(cd "$root" && find . -type f ! -path './usr/*' -o -type f \( -name '*.a' -o -name '*.h' -o -name 'test_*' \) -print)
[[ -z $stray ]] || fail "installed but not wanted: $stray"

# each program runs from the installed tree and prints its usage
for p in "${programs[@]}"; do
  out=$(cd "$root" && HOME=$root XDG_CONFIG_HOME=$root/config "$usr/bin/$p" --help 2>&1) || fail "/usr/bin/$p --help failed: $out"
  grep -q "$p" <<<"$out" || fail "/usr/bin/$p --help does not name the program: $out"
done

# bash can load the completion
bash -n "$usr/share/bash-completion/completions/lorkctl" || fail "the completion does not parse"

if [[ $desktop == 1 ]]; then
  entry=$usr/share/applications/lork-client.desktop
  # hints count too: an entry that validates with hints still misplaces the program
  out=$(desktop-file-validate "$entry" 2>&1) || true
  [[ -z $out ]] || fail "desktop-file-validate: $out"
  grep -qx 'Name=LORK Client' "$entry" || fail "the menu entry is not named \"LORK Client\""
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f $usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "the entry's icon $icon is not installed"
  exec_=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [[ -x $usr/bin/$exec_ ]] || fail "the entry runs $exec_, which is not installed in bin/"
  xmllint --noout "$usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is not well-formed XML"

  for size in 48 64 128 256; do
    dims=$(file -b "$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png")
    grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" <<<"$dims" || fail "the ${size}x${size} icon is $dims"
  done

  # The bus starts the program where it was installed, whatever the prefix.
  service=$usr/share/dbus-1/services/org.lork.Client.service
  want=$'[D-BUS Service]\nName=org.lork.Client\nExec=/usr/bin/lork-client -AUTOMATION'
  [[ $(cat "$service") == "$want" ]] || fail "the service file under /usr: $(cat "$service")"
  other=$(mktemp -d)
  DESTDIR=$other cmake --install "$build" --prefix /opt/lork >/dev/null 2>&1 || fail "cannot install under /opt/lork"
  exec_=$(sed -n 's/^Exec=//p' "$other/opt/lork/share/dbus-1/services/org.lork.Client.service")
  [[ $exec_ == "/opt/lork/bin/lork-client -AUTOMATION" ]] || fail "the service file under /opt/lork starts: $exec_"
  rm -rf "$other"

  meta=$usr/share/metainfo/org.lork.client.metainfo.xml
  release=$(sed -n 's/^set(LORK_RELEASE_DATE \([0-9-]*\)).*/\1/p' "$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")/CMakeLists.txt")
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  grep -q "<release version=\"$version\" date=\"$release\"/>" "$meta" ||
    fail "the metadata's release is not $version of $release: $(grep '<release ' "$meta")"
  zcat "$usr/share/doc/lork-client/changelog.gz" | head -1 | grep -q "^lork-client ($version) " ||
    fail "the changelog's first entry is not version $version"
  out=$(appstreamcli validate --no-net --pedantic "$meta" 2>&1) || fail "appstreamcli: $out"
  grep -q '<launchable type="desktop-id">lork-client.desktop</launchable>' "$meta" ||
    fail "the metadata does not launch lork-client.desktop"
  grep -q '<image type="source">https\?://.*\.png</image>' "$meta" || fail "the metadata has no screenshot"
  shot=$(sed -n 's#.*<image type="source">[^<]*/\(docs/[^<]*\)</image>.*#\1#p' "$meta")
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  [[ -f $source_dir/$shot ]] || fail "the screenshot $shot is not in the repository"
fi

# manual pages render without a warning
for page in "$usr"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $(basename "$page"): $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "man $(basename "$page"): no $section section"
  done
done

[[ $failures -eq 0 ]] && echo "installed tree: ${#expected[@]} files in place, ${#programs[@]} programs answer --help"
exit $((failures > 0))
