#!/usr/bin/env bash
# Compares QPX with the tools a user would pick instead, over the PNG corpus, in one run:
#   encode  qpx_bench per preset against cwebp -lossless -z 6 and optipng -o2 (wall time of one run
#           of each tool, which includes reading its PNG);
#   decode  qpx_bench's decode of each stream against libpng's decode of the same pixels (best of 3
#           each, both on a warm heap).
# Prints a table per image class (photos p*, screenshots s*, others) with the ratios qpx / tool: below
# 1 means QPX is the faster. The speed goals are checked here, never by timed tests.
#
# Usage: bench/compare.sh [BUILD_DIR]      (default: build/release beside this script)
#   QPX_CORPUS_DIR         the PNG folder (default ~/.cache/qpx-corpus)
#   QPX_PRESETS            presets for qpx_bench (default all six)
#   QPX_RUNS               qpx_bench runs per image and preset, the best kept (default 1; decodes: 3 or more)
#   QPX_ENCODE_SEQUENTIAL  set to 1 to measure the sequential encoder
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
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# One line per image: name, width, height, libpng ms, cwebp ms, optipng ms.
: > "$work/tools.tsv"
"$pngtool" --decode-ms --runs 3 "${pngs[@]}" > "$work/libpng.txt"
for png in "${pngs[@]}"; do
  name=$(basename "$png" .png)
  "$pngtool" --ppm "$png" "$work/$name.ppm"
  cw=""; op=""
  if [ $has_cwebp = 1 ]; then
    t0=$(now_ms); cwebp -quiet -lossless -z 6 "$png" -o "$work/out.webp"; cw=$(( $(now_ms) - t0 ))
  fi
  if [ $has_optipng = 1 ]; then
    t0=$(now_ms); optipng -quiet -o2 -clobber -out "$work/out.png" "$png"; op=$(( $(now_ms) - t0 ))
  fi
  read -r _ w h libpng < <(grep -F "$png " "$work/libpng.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$w" "$h" "$libpng" "$cw" "$op" >> "$work/tools.tsv"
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
  }
}
/"image":/ {
  n = field($0, "image"); c = class_of(n)
  row = sprintf("%-34s %-11s %9s %10.1f %8s %7s %8s %7s %9.2f %9s %7s %8s %8.1f %s",
    n, size[n], field($0, "preset"), field($0, "encode_ms"), cwebp[n], ratio(field($0, "encode_ms"), cwebp[n]),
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
    printf "== %s\n%-34s %-11s %9s %10s %8s %7s %8s %7s %9s %9s %7s %8s %8s %s\n", c, "image", "size", "preset",
      "enc ms", "cwebp", "/cwebp", "optipng", "/opti", "dec ms", "libpng", "/libpng", "enc MiB", "img MiB", "round trip"
    printf "%s", rows[c]
    for (p in presets) printf "   worst %-12s qpx/cwebp %5s   qpx dec/libpng %5s\n", p, worst_cw[c, p], worst_dec[c, p]
    print ""
  }
}' "$work/qpx.json"
