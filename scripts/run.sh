#!/usr/bin/env bash
# The README's main command: installs what is missing, builds, starts the
# bundled reference service on loopback in the background and opens the
# window against it. The service it started is stopped when the window closes.
# Without a display it runs the headless probe against the same service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# The window has no command line: it asks the description address fixed at
# build time, so the service must listen there.
description_host=$(sed -n 's/^VORKA_DESCRIPTION_HOST:[A-Z]*=//p' build/CMakeCache.txt)
host=${description_host%:*}
port=${description_host##*:}
[ "$port" = "$description_host" ] && port=80

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

case "$host" in
  localhost | 127.0.0.1)
    log=build/vorka-service.log
    ./build/service/vorka-service --listen "127.0.0.1:$port" 2>"$log" &
    service_pid=$!
    for _ in $(seq 100); do
      listening "$port" && break
      if ! kill -0 "$service_pid" 2>/dev/null; then
        wait "$service_pid" || true
        service_pid=""
        break
      fi
      sleep 0.1
    done
    if [ -n "$service_pid" ]; then
      echo "run: vorka-service listens on 127.0.0.1:$port (log: $log)"
    elif listening "$port"; then
      echo "run: 127.0.0.1:$port is taken; using what already listens there:" >&2
      cat "$log" >&2
    else
      echo "run: vorka-service did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    ;;
  *)
    echo "run: this build's description lives at $description_host; no local service is started"
    ;;
esac

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  ./build/ui/vorka-client || status=$?
  exit "$status"
fi

echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window;" \
  "running the headless probe against the same service instead:"
./build/probe/vorka-probe report submit report
