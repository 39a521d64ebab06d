#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   0. the include check (scripts/check-includes.sh): the layers point one way;
#   1. the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan);
#   2. the tests of the threaded libraries with ThreadSanitizer (build/tsan);
#   3. each fuzz target for a bounded time when clang is present (build/fuzz);
#   4. the Debian package, built in Release (build/package) and checked by lintian.
# Incremental: a second run rebuilds only what changed. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

JOBS=${JOBS:-2}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The Qt tests (the log panes) run without a display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== Include layering"
./scripts/check-includes.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLORK_SANITIZE=address,undefined -DLORK_BUILD_TESTS=ON -DLORK_WERROR=ON >/dev/null
cmake --build build/asan -j"$JOBS"
ctest --test-dir build/asan --output-on-failure -j"$JOBS" --timeout 300

echo "== ThreadSanitizer"
TSAN_TESTS=(test_connect test_net test_lork test_tapi test_app test_tools test_terminal test_automation test_desktop)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLORK_SANITIZE=thread -DLORK_BUILD_TESTS=ON -DLORK_WERROR=ON >/dev/null
targets=()
# The list is read whole first: grep -q leaving a pipe early would fail it under pipefail
# and drop targets at random.
known=$(cmake --build build/tsan --target help)
for t in "${TSAN_TESTS[@]}"; do
  grep -q "^$t:" <<<"$known" && targets+=("$t")
done
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build build/tsan -j"$JOBS" --target "${targets[@]}"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
  for t in "${targets[@]}"; do
    echo "-- $t"
    if [[ $t == test_automation ]]; then
      # On a private bus, with Qt's own event dispatcher (GLib's would be one more library
      # that ThreadSanitizer cannot see into); the tests start programs with QProcess, which
      # forks from a threaded process. Suppressions of its own: see scripts/tsan-dbus.supp.
      QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/scripts/tsan-dbus.supp" \
        tests/automation/run-on-private-bus.sh "build/tsan/tests/$t" --gtest_brief=1
    else
      "build/tsan/tests/$t" --gtest_brief=1
    fi
  done
fi

if command -v clang++ >/dev/null; then
  echo "== Fuzzing (${FUZZ_SECONDS}s per target)"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLORK_SANITIZE=address,undefined -DLORK_BUILD_FUZZ=ON -DLORK_BUILD_TESTS=OFF -DLORK_WERROR=ON >/dev/null
  cmake --build build/fuzz -j"$JOBS"
  for bin in build/fuzz/fuzz/fuzz_*; do
    [[ -x "$bin" ]] || continue
    name=${bin##*/fuzz_}
    work=$(mktemp -d)
    [[ -d "fuzz/corpus/$name" ]] && cp -r "fuzz/corpus/$name/." "$work/"
    echo "-- $name"
    # every seed (the findings of earlier runs among them) must pass first
    if [[ -n "$(ls -A "$work")" ]]; then "$bin" -runs=0 "$work" >/dev/null 2>&1 || { "$bin" -runs=0 "$work"; exit 1; }; fi
    "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build/fuzz/$name-" "$work" >"build/fuzz/$name.log" 2>&1 \
      || { tail -n 40 "build/fuzz/$name.log"; echo "fuzz target $name found a fault (input kept in build/fuzz/)"; exit 1; }
    tail -n 1 "build/fuzz/$name.log"
    rm -rf "$work"
  done
fi
if command -v dpkg-deb >/dev/null && command -v lintian >/dev/null; then
  echo "== Debian package"
  deb=$(./scripts/package.sh)
  echo "$deb"
  dpkg-deb -f "$deb" Package Version Depends
  # errors and warnings fail the run; the informational tags left are printed
  tests/packaging/lintian-test.sh "$deb"
fi
echo "All tests passed."
