#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for the
# given number of seconds (default 60), seeded from the test fixtures.
# Any finding fails the run; its reproducer is left in .fuzz-work/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader description endpoint writer)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORKA_FUZZ=ON -DVORKA_SANITIZE=ON -DVORKA_BUILD_UI=OFF -DVORKA_BUILD_TESTS=OFF \
  -DVORKA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

work=.fuzz-work
mkdir -p "$work"
seed() {  # seed TARGET FILES...
  local dir="$work/$1/seeds"
  mkdir -p "$dir"
  shift
  for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/" || true; done
}
seed reader tests/data/answers/* tests/data/answers/*/*
seed description tests/data/wsdl/* tests/data/wsdl/*/*
mkdir -p "$work/endpoint/seeds" "$work/writer/seeds"
i=0
for u in "http://localhost:8602/VORKA_0602/VORKA_0602.asmx?wsdl" "https://[::1]:443/a/../b?c#d" \
  "HTTP://user:pw@127.0.0.1:65535/" "ftp://x/" "localhost:80/x" ""; do
  printf '%s' "$u" >"$work/endpoint/seeds/url$i"
  i=$((i + 1))
done
printf 'A\0&\0<\0\r\0\n\0\xff\xff\x55\xd5\x00\xd8' >"$work/writer/seeds/values"

status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus"
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$work/$t" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "../../build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 corpus seeds 2>"log.txt"); then
    echo "fuzz_$t: FINDING (see $work/$t/log.txt)"
    tail -n 40 "$work/$t/log.txt"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$t/log.txt" | sed "s/^/fuzz_$t /"
  fi
done
exit $status
