#!/usr/bin/env bash
# Whole-process comparison of `velumor resize` and `velumor rotate` with ImageMagick's
# `convert -resize` and `-rotate` on the same 4-MP PNG: CPU time (user + system, every thread)
# and wall time, medians of interleaved rounds, with the ratio velumor / ImageMagick.
#   bash bench/cli_vs_imagemagick.sh [VELUMOR_TOOL] [ROUNDS]
# Each side decodes the PNG, does the job and writes a PNG; the output sizes are printed too.
set -euo pipefail
tool=${1:-build/tools/velumor}; rounds=${2:-5}
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 2; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A photo-like 2048 x 2048 picture with alpha, the same every run.
convert -size 2048x2048 -seed 7 plasma:fractal -blur 0x1 \( -size 2048x2048 radial-gradient: \) \
  -alpha off -compose copy_opacity -composite -depth 8 "PNG32:$work/in.png"

# name | velumor arguments | ImageMagick arguments (after the input)
jobs=(
  "resize 2x down smooth|resize $work/in.png OUT --size 1024x1024 --smooth|-resize 1024x1024"
  "resize 1.5x up smooth|resize $work/in.png OUT --size 3072x3072 --smooth|-resize 3072x3072"
  "resize 2x down nearest|resize $work/in.png OUT --size 1024x1024|-sample 1024x1024"
  "rotate 30|rotate $work/in.png OUT --angle 30|-background none -rotate 30"
  "rotate 90|rotate $work/in.png OUT --angle 90|-rotate 90"
)

# Prints "cpu wall" in seconds for one run of the command.
measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-24s %9s %9s %9s %9s %7s %7s %9s %9s\n" job v_cpu_s v_wall_s im_cpu_s im_wall_s x_cpu x_wall v_bytes im_bytes
for job in "${jobs[@]}"; do
  IFS='|' read -r name ours theirs <<<"$job"
  : >"$work/ours"; : >"$work/theirs"
  for ((r = 0; r < rounds; r++)); do
    rm -f "$work/v.png" "$work/m.png"
    # Alternate who goes first so that drift in the machine's load falls on both.
    if ((r % 2 == 0)); then
      measure "$tool" ${ours/OUT/$work/v.png} >>"$work/ours"
      measure convert "$work/in.png" $theirs "PNG32:$work/m.png" >>"$work/theirs"
    else
      measure convert "$work/in.png" $theirs "PNG32:$work/m.png" >>"$work/theirs"
      measure "$tool" ${ours/OUT/$work/v.png} >>"$work/ours"
    fi
  done
  [[ -s $work/v.png && -s $work/m.png ]] || { echo "$name: a side wrote nothing" >&2; exit 1; }
  vc=$(cut -d' ' -f1 "$work/ours" | median); vw=$(cut -d' ' -f2 "$work/ours" | median)
  mc=$(cut -d' ' -f1 "$work/theirs" | median); mw=$(cut -d' ' -f2 "$work/theirs" | median)
  printf "%-24s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %9d %9d\n" "$name" "$vc" "$vw" "$mc" "$mw" \
    "$(echo "$vc / $mc" | bc -l)" "$(echo "$vw / $mw" | bc -l)" "$(stat -c %s "$work/v.png")" "$(stat -c %s "$work/m.png")"
done
