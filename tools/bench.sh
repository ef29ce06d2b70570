#!/usr/bin/env bash
# Times every format's conversion of a long dump made at bench time, then the
# capture tool on a busy server's capture and on its call alone.
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/voipconv_bench" "$build/frontend/voipconv" "${BENCH_SECONDS:-300}"

# The captures are made once and kept beside the build; a change to their
# generator makes them again.
captures=$build/bench/captures
port=16384
if [ ! -f "$captures/busy.pcap" ] || [ "$here/make_bench_capture.py" -nt "$captures/busy.pcap" ]; then
  echo "making the bench captures..."
  mkdir -p "$captures"
  python3 "$here/make_bench_capture.py" $port "$captures/busy.pcap.part" "$captures/call.pcap.part"
  mv "$captures/call.pcap.part" "$captures/call.pcap"
  mv "$captures/busy.pcap.part" "$captures/busy.pcap"
fi

# Wall time (the best of three runs) and peak resident memory of the tool's
# process.
python3 - "$here/pcap_to_dump.py" "$captures" $port <<'PY'
import os
import sys
import time

tool, captures, port = sys.argv[1:]
print("\n%-30s %10s %8s %8s %8s" % ("capture tool", "size", "seconds", "MB/s", "peak MB"))
for name, label in [("busy.pcap", "busy server, one call"), ("call.pcap", "the call alone")]:
    path = os.path.join(captures, name)
    dump = os.path.join(captures, name + ".dump")
    best, peak = None, 0
    for _ in range(3):
        start = time.perf_counter()
        pid = os.posix_spawn(sys.executable, [sys.executable, tool, path, port, dump], os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed on %s" % (tool, path))
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, usage.ru_maxrss * 1024)  # kilobytes on Linux
    size = os.path.getsize(path)
    print("%-30s %7.1f MB %8.2f %8.1f %8.1f" % (label, size / 1e6, best, size / 1e6 / best, peak / 1e6))
PY
