#!/usr/bin/env bash
# Draws the program's own pictures (the logo and the four pictures of the "Kestal" page) into
# ui/resources. The PNGs are committed; run this only to change them. Needs ImageMagick and
# the DejaVu fonts (Debian: imagemagick, fonts-dejavu-core).
set -euo pipefail
out=$(cd "$(dirname "$0")/../ui/resources" && pwd)
bold=DejaVu-Sans-Bold
plain=DejaVu-Sans

# Logo, 243 x 116 on transparent: three rising bars over the name.
convert -size 243x116 xc:none \
  -fill '#2e8b57' -draw 'roundrectangle 8,62 28,100 3,3' \
  -fill '#daa520' -draw 'roundrectangle 34,40 54,100 3,3' \
  -fill '#cd3333' -draw 'roundrectangle 60,16 80,100 3,3' \
  -fill white -font "$bold" -pointsize 34 -annotate +92+62 'KESTAL' \
  -fill '#b0b0b0' -font "$plain" -pointsize 13 -annotate +94+84 'LOUDNESS METER' \
  -fill '#00ffff' -draw 'rectangle 94,94 234,97' \
  "$out/logo.png"

# The pictures are wide (280 x 120), so that on a card they sit clear of the link below them.
panel() { convert -size 280x120 xc:'#1e1e1e' -fill none -stroke '#606060' -draw 'rectangle 0,0 279,119' "$@"; }

# Live meters: six stacked bars with peak markers.
panel -stroke none \
  -fill '#3cb371' -draw 'rectangle 12,10 190,22' -fill '#ffffff' -draw 'rectangle 204,10 206,22' \
  -fill '#00ced1' -draw 'rectangle 12,28 170,40' -fill '#ffffff' -draw 'rectangle 182,28 184,40' \
  -fill '#00bfff' -draw 'rectangle 12,46 160,58' -fill '#daa520' -draw 'rectangle 166,46 168,58' \
  -fill '#daa520' -draw 'rectangle 12,65 150,69' -draw 'rectangle 12,72 140,76' \
  -fill '#ff8c00' -draw 'rectangle 12,83 200,87' -draw 'rectangle 12,90 188,94' \
  -fill '#ff4500' -draw 'rectangle 12,101 220,105' -draw 'rectangle 12,108 214,112' \
  -fill '#cd3333' -draw 'rectangle 240,101 242,112' \
  "$out/meters.png"

# File analysis: a waveform overview with two loudness curves over it.
wave=""
for x in $(seq 12 4 266); do
  h=$(( (x * 37 % 17) + 4 ))
  wave="$wave line $x,$((60 - h)) $x,$((60 + h))"
done
panel -stroke '#4f6f8f' -draw "$wave" \
  -stroke '#00ffff' -strokewidth 3 -fill none \
  -draw 'polyline 12,80 50,60 90,54 130,64 170,40 210,46 266,32' \
  -stroke '#daa520' -draw 'polyline 12,95 60,78 110,74 160,66 210,62 266,56' \
  "$out/analysis.png"

# Logs: a sheet of rows and columns.
draw=""
for y in $(seq 10 16 106); do draw="$draw line 10,$y 270,$y"; done
for x in 10 90 150 210 270; do draw="$draw line $x,10 $x,106"; done
panel -stroke '#505050' -draw "$draw" -stroke none -fill '#daa520' -draw 'rectangle 11,11 269,25' \
  -fill '#e6e6e6' -font "$plain" -pointsize 11 \
  -annotate +16+38 '12:00:01' -annotate +96+38 '-23.1' -annotate +156+38 '-22.8' -annotate +216+38 '-1.2' \
  -annotate +16+54 '12:00:11' -annotate +96+54 '-23.4' -annotate +156+54 '-22.9' -annotate +216+54 '-1.0' \
  -annotate +16+70 '12:00:21' -annotate +96+70 '-22.7' -annotate +156+70 '-22.5' -annotate +216+70 '-0.8' \
  "$out/log.png"

# Channel formats: the speakers of a 7.1 room around a listener.
panel -stroke none -fill '#3a3a3a' -draw 'circle 140,60 140,10' \
  -fill '#e6e6e6' -draw 'circle 140,60 140,65' \
  -fill '#daa520' \
  -draw 'circle 140,15 140,21' -draw 'circle 108,22 108,28' -draw 'circle 172,22 172,28' \
  -draw 'circle 94,62 94,68' -draw 'circle 186,62 186,68' \
  -draw 'circle 110,98 110,104' -draw 'circle 170,98 170,104' \
  -fill '#cd3333' -draw 'rectangle 222,92 238,108' \
  "$out/channels.png"
