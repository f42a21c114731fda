#!/bin/sh
# zuraru render and zuraru train run from the command line as the README
# shows them: rendered images become a list file that train reads, and bad
# fonts are clear errors that write nothing.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$tool" render --font "Noto Sans CJK SC" --degrade --count 4 --seed 9 --all --out "$dir/img" >"$dir/list.txt"
[ "$(wc -l <"$dir/list.txt")" -eq 132 ] || fail "render --all --count 4 should list 132 images"
[ -f "$dir/img/U+5E10-3.png" ] || fail "no image for sample 3 of 帐"

"$tool" render --font "DejaVu Sans" --format tiff-g4 --out "$dir/tif" R - >/dev/null
[ -f "$dir/tif/U+002D-0.tif" ] || fail "no TIFF for -"
"$tool" render --font "DejaVu Sans" --ink 203040 --paper f0e8d0 --degrade --out "$dir/colour" M >/dev/null
[ -f "$dir/colour/U+004D-0.png" ] || fail "no colour PNG"
"$tool" render --font "Noto Sans CJK SC" --degrade --count 3 --sheet "$dir/sheet.png" 金 号 >/dev/null
[ -s "$dir/sheet.png" ] || fail "no contact sheet"

"$tool" train --samples "$dir/list.txt" --font "WenQuanYi Zen Hei" --samples-per-class 4 --threads 2 \
  --out "$dir/model.lib" --report "$dir/report.txt" 2>/dev/null
[ "$(wc -c <"$dir/model.lib")" -eq 495204 ] || fail "model file of the wrong size"
grep -q "held-out figures" "$dir/report.txt" || fail "report without held-out figures"

if "$tool" train --font "No Such Font Zuraru" --out "$dir/none.lib" 2>"$dir/err.txt"; then fail "train accepted a missing font"; fi
grep -q "No Such Font Zuraru" "$dir/err.txt" || fail "error does not name the font: $(cat "$dir/err.txt")"
[ ! -e "$dir/none.lib" ] || fail "a failed training wrote a model"

if "$tool" render --font "DejaVu Sans" --out "$dir/none" R 帐 2>"$dir/err.txt"; then fail "render drew a missing glyph"; fi
grep -q "帐" "$dir/err.txt" || fail "error does not name the character: $(cat "$dir/err.txt")"
[ ! -e "$dir/none/U+0052-0.png" ] || fail "render wrote images before failing"

# train-rejection refuses fonts that would make its figures or its level
# meaningless before any rendering, and writes nothing.
for case in "--calibrate-on|Noto Sans CJK SC|is not one of the model's fonts" \
  "--hold-out|Noto Sans CJK SC|is not one of the model's fonts" \
  "--calibrate-on|DejaVu Serif|cannot both set the level and be held out" \
  "--hold-out|DejaVu Sans|none is left to train on"; do
  flag=${case%%|*}
  rest=${case#*|}
  font=${rest%%|*}
  message=${rest#*|}
  if "$tool" train-rejection --model "$dir/model.lib" --font "DejaVu Sans" --font "DejaVu Serif" \
    --validate-on "DejaVu Sans Mono" --hold-out "DejaVu Serif" "$flag" "$font" --out "$dir/model.rejection" \
    2>"$dir/err.txt"; then fail "train-rejection accepted $flag '$font'"; fi
  grep -q "$message" "$dir/err.txt" || fail "train-rejection $flag '$font': $(cat "$dir/err.txt")"
  [ ! -e "$dir/model.rejection" ] || fail "a failed train-rejection wrote its data"
done

# train-second writes its data beside the model by default, the same bytes
# on any number of jobs, and the report opens with the held-out figures.
second() {
  "$tool" train-second --model "$dir/model.lib" --font "WenQuanYi Zen Hei" --font "Noto Sans CJK SC" \
    --choose-on "Noto Serif CJK SC" --hold-out "AR PL UMing CN" --samples-per-class 3 --choice-samples 2 \
    --held-out-samples 2 --dim 12 --axes 4 "$@" 2>/dev/null
}
second --jobs 1 --report "$dir/second.txt"
[ -s "$dir/model.second" ] || fail "train-second wrote no data beside the model"
second --jobs 3 --out "$dir/again.second" --report "$dir/again.txt"
cmp -s "$dir/model.second" "$dir/again.second" || fail "train-second gave other bytes on 3 jobs"
cmp -s "$dir/second.txt" "$dir/again.txt" || fail "train-second gave another report on 3 jobs"
sed -n 3p "$dir/second.txt" | grep -q "^Held-out faces (AR PL UMing CN" || fail "the report does not open with the figures"
if second --hold-out "Noto Sans CJK SC" --out "$dir/twice.second" 2>"$dir/err.txt"; then
  fail "train-second held out a training font"
fi
[ ! -e "$dir/twice.second" ] || fail "a failed train-second wrote its data"
"$tool" train-second --help | grep -q -- "--choose-on" || fail "train-second --help"

# eval-second sets both recognizers side by side on a dataset, with the data
# beside the model, and refuses data made for another model.
"$tool" eval-second --model "$dir/model.lib" "$dir/list.txt" >"$dir/eval.txt" || fail "eval-second failed"
grep -q "^  second recognizer .*%" "$dir/eval.txt" || fail "eval-second: no second recognizer row: $(cat "$dir/eval.txt")"
grep -q "^  exact pipeline .*%" "$dir/eval.txt" || fail "eval-second: no exact pipeline row"
grep -q "132 images" "$dir/eval.txt" || fail "eval-second did not count the 132 images"
if "$tool" eval-second --model "$dir/model.lib" --second "$dir/none.second" "$dir/list.txt" 2>"$dir/err.txt"; then
  fail "eval-second ran without its data"
fi
grep -q "none.second" "$dir/err.txt" || fail "eval-second does not name the missing data: $(cat "$dir/err.txt")"
"$tool" train --samples "$dir/list.txt" --font "WenQuanYi Zen Hei" --samples-per-class 4 --seed 2 --threads 2 \
  --out "$dir/other.lib" --report "$dir/other.txt" 2>/dev/null
if "$tool" eval-second --model "$dir/other.lib" --second "$dir/model.second" "$dir/list.txt" 2>"$dir/err.txt"; then
  fail "eval-second took data made for another model"
fi
grep -q "made for another model" "$dir/err.txt" || fail "eval-second: $(cat "$dir/err.txt")"

"$tool" train --help | grep -q -- "--samples-per-class" || fail "train --help"
"$tool" render --help | grep -q -- "--degrade" || fail "render --help"
echo ok
