#!/usr/bin/env bash
# Installs the Debian packages needed to build, test, benchmark, fuzz and run the LORK client.
# Idempotent: quiet when everything is present; refreshes the package lists only when
# something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libpoco-dev libssl-dev openssl
  qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev libqt6svg6
  libcli11-dev libfmt-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev libpugixml-dev
  clang libclang-rt-14-dev
  dbus dbus-bin libdbus-1-dev procps
  xvfb xauth imagemagick librsvg2-bin gnome-keyring libsecret-tools libsecret-1-dev libglib2.0-dev
  desktop-file-utils appstream lintian man-db groff-base bash-completion
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
