#!/usr/bin/env bash
# Makes the pictures and the example outputs of the documents again, from
# indexes that the built program grows with G under a frozen clock, so that a
# run makes the same keys, pictures and texts each time and the pictures show
# the indexes that the examples print:
#   arbol-pequeno.svg/.png    a new index after G of 150 (two levels)
#   arbol-3-niveles.svg/.png  tres.idx, a new index after G of 4000 (three levels)
#   arbol-camino.svg/.png     tres.idx with the paths of patentes-buscar's example lit
#   indice-lleno.svg/.png     lleno.idx, an index grown by G until it is full
#   indice-lleno-detalle.png  the top of that one around the root, twice as large
#   captura.png               the program in tmux after G of 1000 and R (docs/screenshot.sh)
# and every block of README.md and docs/*.md marked `<!-- generado: NAME -->`
# (docs/examples.py): the tour's session, its screens and the tools' runs.
# The clock is the tests' preloaded one (tests/support/preload_clock.cpp):
# G seeds from the time of day in PATENTES_TEST_TIME.
#
#   docs/render-pictures.sh [BUILD_FOLDER]              (build/ by default)
#   docs/render-pictures.sh --into FOLDER [BUILD_FOLDER]
# The second writes only the SVGs and the examples' texts (NAME.txt) into
# FOLDER, and changes nothing in docs/: tests/docs_examples_test.py holds
# the committed ones to such a run. Needs python3, and for the first
# rsvg-convert (librsvg2-bin) and tmux.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
into=""
if [ "${1:-}" = --into ]; then
  [ $# -ge 2 ] || { echo "$0: --into needs a folder" >&2; exit 2; }
  into=$(realpath "$2")
  shift 2
fi
build=$(realpath "${1:-build}")
clock="$build/tests/support/libpatentes_preload_clock.so"
for program in "$build/patentes" "$build/patentes-dibujar" "$clock"; do
  [ -e "$program" ] || { echo "$0: no $program; build first" >&2; exit 1; }
done
needed=(python3)
[ -n "$into" ] || needed+=(rsvg-convert tmux)
for command in "${needed[@]}"; do
  command -v "$command" > /dev/null || { echo "$0: needs $command" >&2; exit 1; }
done

# The time of day that every G seeds from: noon, in hundredths of a second.
frozen_time=4320000
frozen() { env LD_PRELOAD="$clock" PATENTES_TEST_TIME="$frozen_time" TZ=UTC0 "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${into:-$work/out}
mkdir -p "$out"
cd "$work"
# The examples show the commands as a reader types them in the source folder.
ln -s "$build" build

# grow NAME KEYS [full]: a new index NAME after one G of KEYS; with "full",
# G fills the index, says so and waits for Enter before the menu comes back.
grow() {
  local enter=""
  [ "${3:-}" = full ] && enter='\n'
  printf "%s\nG\n%s\n${enter}T\n" "$1" "$2" | frozen build/patentes > /dev/null
}

# show NAME COMMAND: appends "$ COMMAND" and what it writes to the example NAME.
show() {
  printf '$ %s\n' "$2" >> "$out/$1.txt"
  sh -c "$2" >> "$out/$1.txt"
}

examples() { python3 "$source/docs/examples.py" "$@"; }

# The tour: a new index, G of 1000, R, V of the root, T; then V of the first leaf.
printf '%s\n' patentes.idx g 1000 r '' v 10000 t > tour.in
printf '%s\n' '← no such file: created empty' '' '' '' '← Enter' '' '' \
    '← the window stays: Ctrl+Q closes it' > tour.notes
frozen build/patentes < tour.in > tour.stream
{ echo '$ ./build/patentes'; examples session tour.in tour.notes < tour.stream; } > "$out/tour.txt"
examples screen 4 < tour.stream > "$out/reporte.txt"
printf 'patentes.idx\nv\n2\n10000\nt\n' | build/patentes > viewer.stream
examples screen 2 2 < viewer.stream > "$out/raiz.txt"
examples screen 3 --abridged < viewer.stream > "$out/hoja.txt"
# The root's first separator, which the search finds in the leaf right of it.
first=$(grep -o -m 1 '^(2) [A-Z]\{3\}[0-9]\{3\}' viewer.stream | cut -c5-)

show paseo-herramientas './build/patentes-verificar patentes.idx'
show paseo-herramientas './build/patentes-estadisticas patentes.idx | head -6'
show paseo-herramientas "./build/patentes-buscar patentes.idx $first ABC123"
show paseo-herramientas './build/patentes-dibujar patentes.idx > arbol.svg'
show herramientas-verificar './build/patentes-verificar patentes.idx'

grow pequeno.idx 150
grow tres.idx 4000
show herramientas-estadisticas './build/patentes-estadisticas tres.idx'
key=$(build/patentes-volcar tres.idx | sed -n 3000p | cut -f1)
show herramientas-buscar "./build/patentes-buscar tres.idx $key ABC123"

grow lleno.idx 3000000 full
show herramientas-lleno './build/patentes-verificar lleno.idx'
show herramientas-lleno './build/patentes-volcar lleno.idx | ./build/patentes-cargar copia.idx'
show herramientas-lleno './build/patentes-verificar copia.idx'

for picture in pequeno:arbol-pequeno tres:arbol-3-niveles lleno:indice-lleno; do
  build/patentes-dibujar "${picture%%:*}.idx" > "$out/${picture#*:}.svg"
done
# The paths of the two searches of patentes-buscar's example, lit.
build/patentes-dibujar tres.idx --camino "$key" --camino ABC123 > "$out/arbol-camino.svg"

if [ -n "$into" ]; then
  exit 0
fi

# The pictures at 1.5 times their natural size: the smallest text, 9 units
# high, comes out at over 13 pixels.
for picture in arbol-pequeno arbol-3-niveles arbol-camino indice-lleno; do
  cp "$out/$picture.svg" "$source/docs/$picture.svg"
  rsvg-convert -z 1.5 "$out/$picture.svg" -o "$source/docs/$picture.png"
done

# The detail: the root's box, which sits in the middle of its column, and
# the first lines of the level under it, 240 units to each side of the box
# and 380 units down, twice as large.
root_left=$(grep -o 'id="registro-0"><title>[^<]*</title><rect x="[0-9]*"' "$out/indice-lleno.svg" |
            grep -o '[0-9]*"$' | tr -d '"')
left=$(( root_left > 240 ? root_left - 240 : 0 ))
rsvg-convert -z 2 --left="$(( -2 * left ))" --page-width $(( 2 * (84 + 480) )) --page-height 760 \
    "$out/indice-lleno.svg" -o "$source/docs/indice-lleno-detalle.png"

examples splice "$out" "$source"
PATENTES_PRELOAD_CLOCK="$clock" PATENTES_TEST_TIME="$frozen_time" \
    "$source/docs/screenshot.sh" "$build/patentes"
echo "docs/: the pictures, captura.png and the marked examples made again"
