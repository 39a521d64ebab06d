#!/usr/bin/env bash
# Builds the Debian package: a Release build in build/package (no tests), then cpack.
# Prints the path of the .deb; install it with  sudo apt install ./build/package/<name>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS=${JOBS:-2}
# Debian's hardening flags (stack protector, fortified functions, read-only relocations
# bound at load), as a package built by dpkg-buildpackage would have them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_STRIP="$PWD/scripts/deb-strip.sh" \
  -DLORK_BUILD_TESTS=OFF -DLORK_BUILD_BENCH=OFF -DLORK_BUILD_FUZZ=OFF >&2
cmake --build build/package -j"$JOBS" >&2
(cd build/package && cpack -G DEB >cpack.log 2>&1) || { cat build/package/cpack.log >&2; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' build/package/cpack.log)
[[ -f $deb ]] || { cat build/package/cpack.log >&2; echo "cpack made no .deb" >&2; exit 1; }
realpath --relative-to=. "$deb"
