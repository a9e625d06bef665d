#!/usr/bin/env bash
# Regenerates the PNG images of the asset bundle from the logo drawing
# assets/images/logo_no_padding.svg:
#   assets/images/icon.png          512 x 512, the logo centred on black
#   assets/images/<stem>_portrait.png and <stem>_landscape.png
#                                   the launch images, black with the logo small
#                                   in the centre, one pair per device size
# Every PNG is 8-bit RGBA without metadata, so a rerun gives the same bytes.
# Only needed to change the images; building and testing use the committed files.
# Needs rsvg-convert and ImageMagick:
#   apt-get -o DPkg::Lock::Timeout=600 install -y librsvg2-bin imagemagick
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
images="$root/assets/images"
logo="$images/logo_no_padding.svg"

convert_bin=/usr/bin/convert
[[ -x "$convert_bin" ]] || convert_bin="$(command -v convert || true)"
if ! command -v rsvg-convert >/dev/null 2>&1 || [[ -z "$convert_bin" ]]; then
  echo "gen-images: needs rsvg-convert and ImageMagick (librsvg2-bin imagemagick)" >&2
  exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# compose WIDTH HEIGHT LOGO_WIDTH OUT: the logo LOGO_WIDTH pixels wide, centred on black.
compose() {
  local w="$1" h="$2" lw="$3" out="$4"
  rsvg-convert --width "$lw" --keep-aspect-ratio "$logo" -o "$tmp/logo.png"
  "$convert_bin" -size "${w}x${h}" xc:black "$tmp/logo.png" -gravity center -composite \
    -strip -define png:compression-level=9 -define png:exclude-chunks=date,time \
    "PNG32:$out"
}

compose 512 512 400 "$images/icon.png"

# Launch images: CSS width, CSS height (width < height), pixel ratio, file stem.
while read -r w h r stem; do
  [[ -z "$w" ]] && continue
  pw=$((w * r)) ph=$((h * r))
  short=$((pw < ph ? pw : ph))
  lw=$((short / 5))
  compose "$pw" "$ph" "$lw" "$images/${stem}_portrait.png"
  compose "$ph" "$pw" "$lw" "$images/${stem}_landscape.png"
done <<'TABLE'
430 932 3 iPhone_15_Pro_Max__iPhone_15_Plus__iPhone_14_Pro_Max
393 852 3 iPhone_15_Pro__iPhone_15__iPhone_14_Pro
428 926 3 iPhone_14_Plus__iPhone_13_Pro_Max__iPhone_12_Pro_Max
390 844 3 iPhone_14__iPhone_13_Pro__iPhone_13__iPhone_12_Pro__iPhone_12
375 812 3 iPhone_13_mini__iPhone_12_mini__iPhone_11_Pro__iPhone_XS__iPhone_X
414 896 3 iPhone_11_Pro_Max__iPhone_XS_Max
414 896 2 iPhone_11__iPhone_XR
414 736 3 iPhone_8_Plus__iPhone_7_Plus__iPhone_6s_Plus__iPhone_6_Plus
375 667 2 iPhone_8__iPhone_7__iPhone_6s__iPhone_6__4.7__iPhone_SE
320 568 2 4__iPhone_SE__iPod_touch_5th_generation_and_later
1032 1376 2 13__iPad_Pro_M4
1024 1366 2 12.9__iPad_Pro
834 1210 2 11__iPad_Pro_M4
834 1194 2 11__iPad_Pro__10.5__iPad_Pro
820 1180 2 10.9__iPad_Air
834 1112 2 10.5__iPad_Air
810 1080 2 10.2__iPad
768 1024 2 9.7__iPad_Pro__7.9__iPad_mini__9.7__iPad_Air__9.7__iPad
744 1133 2 8.3__iPad_Mini
TABLE

echo "gen-images: wrote icon.png and the launch images in assets/images/"
