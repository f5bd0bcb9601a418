#!/usr/bin/env bash
# Makes docs/captura.png, the README's picture of the full-screen program: runs
# the built program in a tmux server of its own on an 80 by 26 terminal, types
# a short session (a new index's name, G of 1000, R), captures the terminal
# with its colours (tmux capture-pane -e -p), turns the capture into an SVG
# (docs/ansi_svg.py) and renders it with rsvg-convert.
#
# usage: docs/screenshot.sh [PROGRAM]   (PROGRAM defaults to build/patentes)
# Needs tmux, python3 and rsvg-convert (librsvg2-bin). The keys are drawn from
# the clock, so each run shows other figures, unless PATENTES_PRELOAD_CLOCK
# names the tests' preloaded clock and PATENTES_TEST_TIME the time of day it
# gives (as docs/render-pictures.sh runs it, with the figures of the tour).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/patentes}")
output=docs/captura.png
columns=80
rows=26

for needed in tmux python3 rsvg-convert; do
  command -v "$needed" > /dev/null || { echo "screenshot.sh: needs $needed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshot.sh: no program at $program; build it first" >&2; exit 1; }

# The caption shows the executable's path: the program runs from a folder of
# its own, as ./patentes, which also holds the index.
work=$(mktemp -d /tmp/patentes.XXXXXX)
socket="patentes-screenshot-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
cp "$program" "$work/patentes"

clock=""
if [ -n "${PATENTES_PRELOAD_CLOCK:-}" ]; then
  clock="LD_PRELOAD=$PATENTES_PRELOAD_CLOCK PATENTES_TEST_TIME=${PATENTES_TEST_TIME:?} TZ=UTC0"
fi
tmux_ new-session -d -s shot -x "$columns" -y "$rows" -c "$work" \
    "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 $clock ./patentes"

# Waits until the terminal shows TEXT, for ten seconds at most.
wait_for() {
  for _ in $(seq 100); do
    tmux_ capture-pane -t shot -p | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "screenshot.sh: the program never showed \"$1\"" >&2
  exit 1
}

menu='(G)enerar, (R)eportar, (T)erminar o (V)isualizar?'
wait_for 'Nombre del índice:'
tmux_ send-keys -t shot 'patentes.idx' Enter
wait_for "$menu"
tmux_ send-keys -t shot g Enter
wait_for 'Cantidad de patentes a incorporar:'
tmux_ send-keys -t shot 1000 Enter
wait_for "$menu"
tmux_ send-keys -t shot r Enter
wait_for 'Pulse Enter para continuar...'

read -r cursor_column cursor_row < <(tmux_ display-message -t shot -p '#{cursor_x} #{cursor_y}')
tmux_ capture-pane -t shot -e -p > "$work/capture.txt"
python3 docs/ansi_svg.py "$columns" "$rows" "$cursor_column" "$cursor_row" \
    < "$work/capture.txt" > "$work/capture.svg"
rsvg-convert "$work/capture.svg" -o "$output"
echo "screenshot.sh: wrote $output"
