#!/usr/bin/env bash
# Runs the probe through two submissions and a report against the bundled
# service under valgrind: any leak or memory error fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/service/vorka-service" --listen "127.0.0.1:$port" 2>/dev/null &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=3 \
  "$build/probe/vorka-probe" --wsdl "http://127.0.0.1:$port/VORKA_0602/VORKA_0602.asmx?wsdl" \
  submit submit report
echo "memcheck: no leaks, no errors"
