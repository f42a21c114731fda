#!/bin/sh
# Rebuilds the shipped default model, models/nondigit.lib, and its training
# report, models/training-report.txt, then its rejection data,
# models/nondigit.rejection, with models/rejection-report.txt, and the second
# recognizer's network, models/nondigit.second, with models/second-report.txt
# and models/second-quantize-report.txt,
# and the field reader's values, models/nondigit.field, with
# models/field-report.txt, from the fonts of Debian's packages (installed by `scripts/setup.sh test`,
# PyTorch by `scripts/setup.sh training`). The same fonts, seed and sample
# count give the same model and rejection bytes on every run and every
# thread count, and the same network bytes on every run (it trains on one
# thread whatever THREADS says; models/README.md). The faces named by
# --validate-on are not trained on; they only check the final model.
#
#   ./scripts/train-default-model.sh            # 8 threads
#   THREADS=4 ./scripts/train-default-model.sh
#   REFIT_NETWORK=1 ./scripts/train-default-model.sh   # the second network's rules alone anew
set -eu
cd "$(dirname "$0")/.."

threads="${THREADS:-8}"
samples="${SAMPLES:-400}"
seed="${SEED:-1}"

./scripts/setup.sh build test training
cmake --preset release >/dev/null
cmake --build --preset release --target zuraru_tool

# Runs "$@" with the fonts of the default model added, timed (time and
# peak memory) when GNU time is there to measure it.
with_fonts() {
  what=$1
  shift
  if [ -x /usr/bin/time ]; then
    set -- /usr/bin/time -f "$what took %e s (%U s user), peak memory %M kB" "$@"
  fi
  "$@" --font "Noto Sans CJK SC" --font "Noto Sans CJK SC:style=Bold" \
    --font "Noto Serif CJK SC" --font "Noto Serif CJK SC:style=Bold" \
    --font "WenQuanYi Zen Hei" --font "AR PL UMing CN" --font "AR PL UKai CN" --font "Droid Sans Fallback" \
    --font "DejaVu Sans" --font "DejaVu Serif" \
    --validate-on "Noto Serif CJK JP" --validate-on "Noto Sans CJK KR:style=Bold" \
    --validate-on "DejaVu Sans:style=Bold" --validate-on "DejaVu Serif:style=Bold" --validate-on "DejaVu Sans Mono"
}

with_fonts training build/release/tools/zuraru train --seed "$seed" --samples-per-class "$samples" \
  --jobs "$threads" --out models/nondigit.lib --report models/training-report.txt

# The rule is measured on a sans, a serif and a Latin face held out, with a
# model, background and rule trained without them. Its level is moved by
# the same training without two other faces that, like those three, have no
# regular or bold sibling among the training faces (the brush face, far
# from every other, is left to the figures of the model). The rule is also
# fitted on a regular sans, whose thin 一 the model's validation faces lack
# (it is not one of them, so the model's figures stay as they are).
with_fonts "rejection training" build/release/tools/zuraru train-rejection --model models/nondigit.lib \
  --validate-on "Noto Sans CJK JP" \
  --seed "$seed" --samples-per-class "$samples" --jobs "$threads" \
  --hold-out "WenQuanYi Zen Hei" --hold-out "AR PL UMing CN" --hold-out "DejaVu Serif" \
  --calibrate-on "Droid Sans Fallback" --calibrate-on "DejaVu Sans" \
  --out models/nondigit.rejection --report models/rejection-report.txt

# The second recognizer's data, models/nondigit.second, with
# models/second-report.txt, is a small convolutional network on the ink's
# box scaled to 32 x 32 with its aspect kept (tools/training/train_second_net.py,
# python3-torch), with an output for none of the classes, taught on the
# background samples of each face (--background). Beside it, the quadratic discriminant of train-second
# (its report in models/second-quadratic-report.txt), whose answers the
# network's report sets beside its own: both trained on the model's
# training faces and Latin faces for R, M, B and -; the quadratic's
# residual chosen with each training face held out in turn, the
# temperatures, the network's widths and epoch on four faces of their own;
# the network's calibration (the classes' temperature, none's share) and
# its rejection rule beside the exact pipeline's on those four too, the
# share of right answers the rule may reject after a look at the model's
# validation faces with IPAGothic and IPAMincho and at ten faces of other
# packages (the "fresh" ones); the figures from those and from eleven faces
# of six more packages (the "new" ones), which took part in nothing.
timed() {
  what=$1
  shift
  if [ -x /usr/bin/time ]; then
    set -- /usr/bin/time -f "$what took %e s (%U s user), peak memory %M kB" "$@"
  fi
  "$@"
}
second_fonts() {
  "$@" --font "Noto Sans CJK SC" --font "Noto Sans CJK SC:style=Bold" \
    --font "Noto Serif CJK SC" --font "Noto Serif CJK SC:style=Bold" \
    --font "WenQuanYi Zen Hei" --font "AR PL UMing CN" --font "AR PL UKai CN" --font "Droid Sans Fallback" \
    --font "DejaVu Sans" --font "DejaVu Serif" --font FreeSans --font FreeSerif --font "FreeMono:style=Bold" \
    --font "Nimbus Sans" --font "Nimbus Roman" --font "URW Bookman:style=Light" --font "C059:style=Roman"
}
# The network trains on more faces than the quadratic: the monospace,
# narrow, bold and geometric Latin faces that the seventeen lack (their R,
# M, B and -), and CJK faces of packages used nowhere else
# (fonts-cwtex-fs, -heib, -yen, fonts-sawarabi-gothic, -mincho,
# fonts-motoya-l-cedar, fonts-konatu) with five of the fresh faces and the
# bold siblings of two; the fresh faces of IPA's glyphs (TakaoGothic,
# TakaoMincho, IPAexGothic, IPAexMincho) stay out, as do fonts-migmix's,
# which are the held-out IPAGothic's and IPAMincho's own, and nearly the
# new IPAmjMincho's.
network_fonts() {
  second_fonts "$@" --font "Nimbus Mono PS" --font "Nimbus Mono PS:style=Bold" --font FreeMono \
    --font "FreeSans:style=Bold" --font "FreeSerif:style=Bold" --font "Nimbus Sans:style=Bold" \
    --font "Nimbus Roman:style=Bold" --font "Nimbus Sans Narrow" --font "Nimbus Sans Narrow:style=Bold" \
    --font "P052:style=Roman" --font "P052:style=Bold" --font "URW Gothic:style=Book" --font "URW Gothic:style=Demi" \
    --font "URW Bookman:style=Demi" --font "C059:style=Bold" --font "DejaVu Sans Condensed:style=Condensed" \
    --font "DejaVu Serif Condensed:style=Condensed" \
    --font "VL Gothic" --font cwTeXKai --font cwTeXMing --font UnBatang --font UnDotum --font UnGungseo \
    --font "UnBatang:style=Bold" --font "UnDotum:style=Bold" \
    --font cwTeXFangSong --font cwTeXHeiBold --font cwTeXYen --font "Sawarabi Gothic" --font "Sawarabi Mincho" \
    --font MotoyaLCedar --font Konatu --font "Konatu Tohaba"
}
# NanumMyeongjo and NanumBarunGothic (fonts-nanum) draw - longer than most
# faces, nearly as long as some faces' 一: the bar rule sees on them that
# a long bar is not always 一.
choice_fonts="Noto Sans CJK JP|Noto Serif CJK KR|AR PL UKai TW|DejaVu Sans Mono:style=Bold|NanumMyeongjo|NanumBarunGothic"
held_out_fonts="Noto Serif CJK JP|Noto Sans CJK KR:style=Bold|DejaVu Sans:style=Bold|DejaVu Serif:style=Bold|DejaVu Sans Mono|IPAGothic|IPAMincho"
# Of the fresh faces, those that the network trains on no longer count
# as evidence: the four left are the report's fresh faces.
fresh_fonts="TakaoGothic|TakaoMincho|IPAexGothic|IPAexMincho"
new_fonts="TW\\-Kai|TW\\-Sung|Ume Gothic|Ume Mincho|Ume Gothic O5|Baekmuk Batang|Baekmuk Dotum|Baekmuk Gulim|IPAmjMincho|Dejima"
# Runs "$@" with OPTION FONT for each font of the |-separated list.
with_each() {
  option=$1 list=$2
  shift 2
  old_ifs=$IFS
  IFS='|'
  for font in $list; do
    set -- "$@" "$option" "$font"
  done
  IFS=$old_ifs
  "$@"
}
net=build/second-net
mkdir -p "$net"
with_each --hold-out "$held_out_fonts" with_each --choose-on "$choice_fonts" \
  second_fonts timed "quadratic second recognizer training" build/release/tools/zuraru train-second \
  --model models/nondigit.lib --seed "$seed" --samples-per-class "$samples" --jobs "$threads" \
  --out "$net/quadratic.second" --report models/second-quadratic-report.txt
inputs() {
  build/release/tools/zuraru second-inputs --model models/nondigit.lib --second "$net/quadratic.second" \
    --seed "$seed" --jobs "$threads" "$@"
}
network_fonts inputs --role training -n 450 --background 200 --out "$net/training.bin"
with_each --font "$choice_fonts" inputs --role choice -n 100 --background 100 --out "$net/choice.bin"
with_each --font "$held_out_fonts" inputs --role held-out -n 100 --background 100 --out "$net/held-out.bin"
with_each --font "$fresh_fonts" inputs --role held-out -n 100 --background 100 --out "$net/fresh.bin"
with_each --font "$new_fonts" inputs --role held-out -n 100 --background 100 --out "$net/new.bin"
# One thread always: oneDNN's sums on more have given other weights. The
# new faces come first: the report opens with their figures. With
# REFIT_NETWORK=1 the shipped network is read back from its data instead of
# trained anew, and only its calibration, rejection and bar rules are fitted
# again on the choice faces.
if [ -n "${REFIT_NETWORK:-}" ]; then
  cp models/nondigit.second "$net/shipped.second"
  network="--from-data $net/shipped.second"
else
  network="--train $net/training.bin"
fi
# shellcheck disable=SC2086
timed "network training" /usr/bin/python3 tools/training/train_second_net.py --seed "$seed" --threads 1 \
  --widths 16,16,32,64 --hidden 128 --none-lost 0.0075 \
  $network --choice "$net/choice.bin" \
  --held-out "$net/new.bin" --held-out "$net/fresh.bin" --held-out "$net/held-out.bin" \
  --model models/nondigit.lib --out models/nondigit.second --report models/second-report.txt \
  --fixture tests/fixtures/second-network-logits.txt
# The network's convolutions also in 8-bit integers, which recognitions
# use: each layer's levels calibrated on the choice samples, the report
# setting the float and integer answers on them side by side.
timed "network quantization" build/release/tools/zuraru quantize-second --second models/nondigit.second \
  --samples "$net/choice.bin" --report models/second-quantize-report.txt
# The library's own answers with the text height (verdict, bars) from the
# data just written, for the report's second part.
for set in new fresh held-out choice; do
  case $set in
    new) fonts=$new_fonts role=held-out ;;
    fresh) fonts=$fresh_fonts role=held-out ;;
    held-out) fonts=$held_out_fonts role=held-out ;;
    choice) fonts=$choice_fonts role=choice ;;
  esac
  with_each --font "$fonts" inputs --answers models/nondigit.second --role "$role" -n 100 --background 100 \
    --out "$net/$set-answers.bin"
done
/usr/bin/python3 tools/training/train_second_net.py --answers-report models/second-report.txt \
  --answers "$net/new-answers.bin" --answers "$net/fresh-answers.bin" --answers "$net/held-out-answers.bin" \
  --answers "$net/choice-answers.bin"

# The field reader's shapes and costs, models/nondigit.field with
# models/field-report.txt, fitted on lines of six of the model's training
# faces; AR PL UKai CN and Droid Sans Fallback are left out, so that the
# reader's figures on their lines come from faces that took no part in the
# fit. The same lines give the same bytes on every thread count.
timed "field reader fitting" build/release/tools/zuraru train-field --model models/nondigit.lib \
  --font "Noto Sans CJK SC" --font "Noto Sans CJK SC:style=Bold" \
  --font "Noto Serif CJK SC" --font "Noto Serif CJK SC:style=Bold" \
  --font "WenQuanYi Zen Hei" --font "AR PL UMing CN" \
  --seed "$seed" --lines-per-font 300 --jobs "$threads" \
  --out models/nondigit.field --report models/field-report.txt

# The provenance line of the record beside the model, which `zuraru
# --version` shows and a test checks against the model file and the version.
version=$(build/release/tools/zuraru --version | sed -n '1s/^zuraru //p')
sha=$(sha256sum models/nondigit.lib | cut -d' ' -f1)
line="Provenance: zuraru $version, seed $seed, $samples samples per font and class, sha256 $sha"
sed -i "s|^Provenance: .*|$line|" models/README.md
grep -q "^Provenance: " models/README.md || printf '\n%s\n' "$line" >> models/README.md
echo "$line"
echo "the golden records of the shipped model follow it only after ./scripts/regenerate-golden.sh"
