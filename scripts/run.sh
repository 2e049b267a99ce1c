#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it against the bundled
# reference service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# Until the window and the service exist: show the request of the test record.
./build/tests/soap_request_writer_test --gtest_filter='*WorkedExample*'
