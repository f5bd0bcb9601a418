#!/usr/bin/env bash
# Runs the command given on one core shared with a busy loop: the slow setting
# in which the suite must pass as it does on every core of a quiet machine.
# For example: tests/on_one_busy_core.sh ctest --test-dir build --output-on-failure
set -euo pipefail
core=$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')
taskset -c "$core" sh -c 'while :; do :; done' &
busy=$!
trap 'kill "$busy" 2>/dev/null || true' EXIT
taskset -c "$core" "$@"
