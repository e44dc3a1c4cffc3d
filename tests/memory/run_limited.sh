#!/usr/bin/env bash
# Runs one language transcript (format: tests/lang/run_transcript.sh) with
# the address space of the binary limited, so that programs that grow
# without end run out of memory quickly and for real.
#
#   run_limited.sh <sanitizer or empty> <ovra binary> <dir>/<name>.ovra
#
# OVRA_MEMORY_LIMIT_KB sets the limit (default 1 GB). Sanitizer builds
# reserve terabytes of address space for their shadow memory and cannot
# start under such a limit: there the test is skipped (status 77).
set -u
if [[ $# -ne 3 ]]; then
  echo "usage: $0 <sanitizer or empty> <ovra binary> <test.ovra>" >&2
  exit 2
fi
if [[ -n $1 ]]; then
  echo "SKIP: the $1 sanitizer build cannot run under an address-space limit"
  exit 77
fi
ulimit -v "${OVRA_MEMORY_LIMIT_KB:-1048576}" || { echo "FAIL: cannot limit the address space"; exit 1; }
# Filling and copying the memory up to the limit takes a few seconds.
export OVRA_TRANSCRIPT_TIMEOUT=${OVRA_TRANSCRIPT_TIMEOUT:-60}
exec bash "$(dirname "$0")/../lang/run_transcript.sh" "$2" "$3"
