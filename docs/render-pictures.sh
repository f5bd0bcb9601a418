#!/usr/bin/env bash
# Renders the pictures of docs/ from indexes that the built program grows
# with G, through patentes-dibujar and rsvg-convert (librsvg2-bin):
#   arbol-pequeno.png         a new index after G of 150 (two levels)
#   arbol-3-niveles.png       a new index after G of 4000 (three levels)
#   indice-lleno.png          an index grown by G until it is full
#   indice-lleno-detalle.png  the top of that one around the root, twice as large
# Each run draws new keys (G seeds from the clock), so the pictures change.
#
#   docs/render-pictures.sh [BUILD_FOLDER]   (build/ by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
docs=$(realpath docs)
for program in "$build/patentes" "$build/patentes-dibujar"; do
  [ -x "$program" ] || { echo "$0: no $program; build first" >&2; exit 1; }
done
command -v rsvg-convert > /dev/null || { echo "$0: needs rsvg-convert (librsvg2-bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# grow NAME KEYS [full]: a new index NAME after one G of KEYS; with "full",
# G fills the index, says so and waits for Enter before the menu comes back.
grow() {
  local enter=""
  [ "${3:-}" = full ] && enter='\n'
  printf "%s\nG\n%s\n${enter}T\n" "$1" "$2" | "$build/patentes" > /dev/null
}

# The pictures at 1.5 times their natural size: the smallest text, 9 units
# high, comes out at over 13 pixels.
render() {
  "$build/patentes-dibujar" "$1" > "$1.svg"
  rsvg-convert -z 1.5 "$1.svg" -o "$docs/$2"
}

grow pequeno.idx 150
render pequeno.idx arbol-pequeno.png
grow tres.idx 4000
render tres.idx arbol-3-niveles.png
grow lleno.idx 3000000 full
render lleno.idx indice-lleno.png

# The detail: the root's box, which sits in the middle of its column, and
# the first lines of the level under it, 240 units to each side of the box
# and 380 units down, twice as large.
root_left=$(grep -o 'id="registro-0"><title>[^<]*</title><rect x="[0-9]*"' lleno.idx.svg |
            grep -o '[0-9]*"$' | tr -d '"')
left=$(( root_left > 240 ? root_left - 240 : 0 ))
rsvg-convert -z 2 --left="$(( -2 * left ))" --page-width $(( 2 * (84 + 480) )) --page-height 760 \
    lleno.idx.svg -o "$docs/indice-lleno-detalle.png"
echo "docs/: arbol-pequeno.png arbol-3-niveles.png indice-lleno.png indice-lleno-detalle.png"
