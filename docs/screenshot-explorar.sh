#!/usr/bin/env bash
# Makes the pictures of docs/explorer.md, each pane of patentes-explorar in an
# 80 by 24 terminal: runs the built programs in a tmux server of its own,
# grows an index of 4,000 plates with G (--semilla 2024, so that every run
# shows the same tree), types keys to the explorer, captures the terminal
# with its colours (tmux capture-pane -e -p), turns each capture into an SVG
# (docs/ansi_svg.py) and renders it with rsvg-convert:
#   explorar-raiz.png      the root as the explorer opens on it
#   explorar-bytes.png     a leaf with its 512 bytes (x), a slot selected
#   explorar-busqueda.png  the path of a search (/), lit
#   explorar-vivo.png      a G of 1,000 in another run, shown without a key
#   explorar-diario.png    the journal (d)
#   explorar-ayuda.png     the keys (?)
#   explorar-paso.png      a step of an insertion (--escribir, i)
#
# usage: docs/screenshot-explorar.sh [BUILD_FOLDER]   (build/ by default)
# Needs tmux, python3 and rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
docs=$(realpath docs)
columns=80
rows=24

for needed in tmux python3 rsvg-convert; do
  command -v "$needed" > /dev/null || { echo "$0: needs $needed" >&2; exit 1; }
done
for program in "$build/patentes" "$build/patentes-explorar"; do
  [ -x "$program" ] || { echo "$0: no $program; build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/patentes-explorar.XXXXXX)
socket="patentes-explorar-screenshot-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
cd "$work"
printf 'patentes.idx\nG\n4000\nT\n' | "$build/patentes" --semilla 2024 > /dev/null

tmux_ new-session -d -s shot -x "$columns" -y "$rows" -c "$work" \
    "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 $build/patentes-explorar patentes.idx"

# Waits until the terminal shows TEXT, for ten seconds at most.
wait_for() {
  for _ in $(seq 100); do
    tmux_ capture-pane -t shot -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "$0: the explorer never showed \"$1\"" >&2
  exit 1
}

# shoot NAME: the terminal as it is now, as docs/NAME.
shoot() {
  tmux_ capture-pane -t shot -e -p > "$work/capture.txt"
  python3 "$docs/ansi_svg.py" "$columns" "$rows" < "$work/capture.txt" > "$work/capture.svg"
  rsvg-convert "$work/capture.svg" -o "$docs/$1"
  echo "$0: wrote docs/$1"
}

wait_for 'claves  camino 0[0]'
shoot explorar-raiz.png

tmux_ send-keys -t shot Down Enter Enter Down Down Down x
wait_for 'bytes del registro'
shoot explorar-bytes.png

tmux_ send-keys -t shot x g / MAR500 Enter
wait_for 'MAR500 '
shoot explorar-busqueda.png

tmux_ send-keys -t shot g
wait_for 'claves  camino 0[0]'
printf 'patentes.idx\nG\n1000\nT\n' | "$build/patentes" --semilla 7 > /dev/null
wait_for 'cambió el índice'
shoot explorar-vivo.png

tmux_ send-keys -t shot d
wait_for 'diario patentes.idx-diario'
shoot explorar-diario.png

tmux_ send-keys -t shot d '?'
wait_for 'Una tecla cierra esto.'
shoot explorar-ayuda.png
tmux_ send-keys -t shot q q

# With --escribir, once the explorer above has quit: the second step of the
# insertion of a plate drawn from seed 1.
for _ in $(seq 100); do
  tmux_ has-session -t shot 2> /dev/null || break
  sleep 0.1
done
tmux_ new-session -d -s shot -x "$columns" -y "$rows" -c "$work" \
    "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 $build/patentes-explorar --escribir --semilla 1 patentes.idx"
wait_for 'claves  camino 0[0]'
tmux_ send-keys -t shot i Enter
wait_for 'paso 1 de'
tmux_ send-keys -t shot Space
wait_for 'paso 2 de'
shoot explorar-paso.png
tmux_ send-keys -t shot Escape
wait_for 'descartada'
tmux_ send-keys -t shot q
