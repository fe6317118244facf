#!/usr/bin/env bash
# Compares QPX with the tools a user would pick instead, over the PNG corpus, in one run:
#   encode  qpx_bench per preset against cwebp -lossless -z 6 and optipng -o2 (wall time of one run
#           of each tool, which includes reading its PNG);
#   decode  qpx_bench's decode of each stream against libpng's decode of the same pixels (best of 3
#           each, both on a warm heap).
# Prints a table per image class (photos p*, screenshots s*, others) with the ratios qpx / tool: below
# 1 means QPX is the faster. Then the image-size series: one corpus photo tiled in its eight
# orientations to 1, 4, 16 and 64 megapixels (the last above 150 MiB of pixels, where the striped writer
# runs alone), QPX beside cwebp on the same pixels. Beside each encode time, the cores it kept busy:
# (user + system time) / wall time. The speed goals are checked here, never by timed tests.
#
# Usage: bench/compare.sh [BUILD_DIR]      (default: build/release beside this script)
#   QPX_CORPUS_DIR         the PNG folder (default ~/.cache/qpx-corpus)
#   QPX_PRESETS            presets for qpx_bench (default all six)
#   QPX_RUNS               qpx_bench runs per image and preset, the best kept (default 1; decodes: 3 or more)
#   QPX_ENCODE_SEQUENTIAL  set to 1 to measure the sequential encoder
#   QPX_SIZE_PHOTO         the photo of the size series (default: the corpus's p01_astronaut.png)
#   QPX_SIZE_PRESETS       presets of the size series (default Balanced)
#   QPX_SIZES              tile sides of the size series (default 1024 2048 4096 8192; empty: none)
# A tool that is not installed is named on standard error and its columns stay empty (Debian: webp,
# optipng).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
corpus=${QPX_CORPUS_DIR:-$HOME/.cache/qpx-corpus}
presets=${QPX_PRESETS:-LosslessOnly,Turbo,Fast,Balanced,Max,LossyDCT:80}
runs=${QPX_RUNS:-1}
bench=$build/bench/qpx_bench
pngtool=$build/bench/qpx_png_tool
for tool in "$bench" "$pngtool"; do
  [ -x "$tool" ] || { echo "missing $tool: build the bench targets first" >&2; exit 2; }
done
shopt -s nullglob
pngs=("$corpus"/*.png)
[ ${#pngs[@]} -gt 0 ] || { echo "no PNG files in $corpus" >&2; exit 2; }
have() { command -v "$1" >/dev/null 2>&1 || { echo "note: $1 not installed; its columns stay empty" >&2; return 1; }; }
has_cwebp=0; have cwebp && has_cwebp=1
has_optipng=0; have optipng && has_optipng=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs a command, its output dropped; sets t_ms (wall time) and t_busy ((user + system) / wall).
timed() {
  local TIMEFORMAT='%3R %3U %3S' times r u s
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  read -r r u s <<< "$times"
  t_ms=$(awk -v r="$r" 'BEGIN { printf "%d", r * 1000 }')
  t_busy=$(awk -v r="$r" -v u="$u" -v s="$s" 'BEGIN { if (r > 0) printf "%.2f", (u + s) / r }')
}

# One line per image: name, width, height, libpng ms, cwebp ms, optipng ms, cwebp cores busy.
: > "$work/tools.tsv"
"$pngtool" --decode-ms --runs 3 "${pngs[@]}" > "$work/libpng.txt"
for png in "${pngs[@]}"; do
  name=$(basename "$png" .png)
  "$pngtool" --ppm "$png" "$work/$name.ppm"
  cw=""; op=""; cwb=""
  if [ $has_cwebp = 1 ]; then
    timed cwebp -quiet -lossless -z 6 "$png" -o "$work/out.webp"; cw=$t_ms; cwb=$t_busy
  fi
  if [ $has_optipng = 1 ]; then
    timed optipng -quiet -o2 -clobber -out "$work/out.png" "$png"; op=$t_ms
  fi
  read -r _ w h libpng < <(grep -F "$png " "$work/libpng.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$w" "$h" "$libpng" "$cw" "$op" "$cwb" >> "$work/tools.tsv"
done

"$bench" --json --runs "$runs" --presets "$presets" "$work"/*.ppm 2>/dev/null > "$work/qpx.json" || true

awk -v tools="$work/tools.tsv" '
function field(line, key,   m) {
  if (match(line, "\"" key "\": \"[^\"]*\"")) { m = substr(line, RSTART, RLENGTH); sub(/^[^:]*: "/, "", m); sub(/"$/, "", m); return m }
  if (match(line, "\"" key "\": [-0-9.a-z]+")) { m = substr(line, RSTART, RLENGTH); sub(/^[^:]*: /, "", m); return m }
  return ""
}
function ratio(a, b) { return (a == "" || b == "" || b + 0 == 0) ? "" : sprintf("%.2f", a / b) }
function class_of(n) { return n ~ /^p/ ? "photos" : n ~ /^s/ ? "screenshots" : "others" }
BEGIN {
  FS = "\t"
  while ((getline line < tools) > 0) {
    split(line, f, "\t"); libpng[f[1]] = f[4]; cwebp[f[1]] = f[5]; optipng[f[1]] = f[6]; size[f[1]] = f[2] "x" f[3]
    cwebp_busy[f[1]] = f[7]
  }
}
/"image":/ {
  n = field($0, "image"); c = class_of(n)
  row = sprintf("%-34s %-11s %9s %10.1f %5s %8s %5s %7s %8s %7s %9.2f %9s %7s %8s %8.1f %s",
    n, size[n], field($0, "preset"), field($0, "encode_ms"), ratio(field($0, "encode_cpu_ms"), field($0, "encode_ms")),
    cwebp[n], cwebp_busy[n], ratio(field($0, "encode_ms"), cwebp[n]),
    optipng[n], ratio(field($0, "encode_ms"), optipng[n]), field($0, "decode_ms"), libpng[n],
    ratio(field($0, "decode_ms"), libpng[n]), field($0, "encode_peak_mib"), field($0, "image_mib"), field($0, "round_trip"))
  rows[c] = rows[c] row "\n"
  p = field($0, "preset")
  r = ratio(field($0, "encode_ms"), cwebp[n]); if (r != "" && r + 0 > worst_cw[c, p] + 0) worst_cw[c, p] = r
  r = ratio(field($0, "decode_ms"), libpng[n]); if (r != "" && r + 0 > worst_dec[c, p] + 0) worst_dec[c, p] = r
  presets[p] = 1
}
END {
  split("photos screenshots others", order, " ")
  for (i = 1; i <= 3; ++i) {
    c = order[i]; if (!(c in rows)) continue
    printf "== %s\n%-34s %-11s %9s %10s %5s %8s %5s %7s %8s %7s %9s %9s %7s %8s %8s %s\n", c, "image", "size", "preset",
      "enc ms", "cores", "cwebp", "cores", "/cwebp", "optipng", "/opti", "dec ms", "libpng", "/libpng", "enc MiB",
      "img MiB", "round trip"
    printf "%s", rows[c]
    for (p in presets) printf "   worst %-12s qpx/cwebp %5s   qpx dec/libpng %5s\n", p, worst_cw[c, p], worst_dec[c, p]
    print ""
  }
}' "$work/qpx.json"

# The image-size series.
sides=${QPX_SIZES-1024 2048 4096 8192}
[ -n "$sides" ] || exit 0
size_photo=${QPX_SIZE_PHOTO:-$corpus/p01_astronaut.png}
size_presets=${QPX_SIZE_PRESETS:-Balanced}
echo "== image sizes: $(basename "$size_photo") tiled in its eight orientations"
printf '%-6s %6s %-12s %10s %5s %10s %5s %7s %8s %8s %8s %s\n' "side" "MP" "preset" "enc ms" "cores" "cwebp ms" \
  "cores" "/cwebp" "enc MiB" "cap MiB" "VmHWM" "round trip"
for side in $sides; do
  tile="$work/tile$side.ppm"
  "$pngtool" --tile "$side" "$size_photo" "$tile"
  cw=""; cwb=""
  if [ $has_cwebp = 1 ]; then
    timed cwebp -quiet -lossless -z 6 "$tile" -o "$work/out.webp"; cw=$t_ms; cwb=$t_busy
  fi
  "$bench" --json --runs "$runs" --presets "$size_presets" "$tile" 2>/dev/null > "$work/size.json" || true
  awk -v side="$side" -v cw="$cw" -v cwb="$cwb" '
  function field(line, key,   m) {
    if (match(line, "\"" key "\": \"[^\"]*\"")) { m = substr(line, RSTART, RLENGTH); sub(/^[^:]*: "/, "", m); sub(/"$/, "", m); return m }
    if (match(line, "\"" key "\": [-0-9.a-z]+")) { m = substr(line, RSTART, RLENGTH); sub(/^[^:]*: /, "", m); return m }
    return ""
  }
  function ratio(a, b) { return (a == "" || b == "" || b + 0 == 0) ? "" : sprintf("%.2f", a / b) }
  /"image":/ {
    printf "%-6s %6.1f %-12s %10.1f %5s %10s %5s %7s %8s %8s %8s %s\n", side, side * side / 1e6, field($0, "preset"),
      field($0, "encode_ms"), ratio(field($0, "encode_cpu_ms"), field($0, "encode_ms")), cw, cwb,
      ratio(field($0, "encode_ms"), cw), field($0, "encode_peak_mib"), field($0, "cap_mib"), field($0, "vmhwm_mib"),
      field($0, "round_trip")
  }' "$work/size.json"
  rm -f "$tile"
done
