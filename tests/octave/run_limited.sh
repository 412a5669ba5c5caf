#!/bin/sh
# run_limited.sh KB COMMAND...: runs COMMAND with its address space limited
# to KB kilobytes, so that large requests fail in the process rather than
# exhaust the machine.
limit=$1
shift
ulimit -v "$limit" || exit 1
exec "$@"
