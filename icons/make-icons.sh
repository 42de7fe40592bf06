#!/usr/bin/env bash
# Draws the application icon (a round dark-green pixel-art badge with a pale-green "T") and
# writes every size the build and the installer use. Output is byte-for-byte reproducible:
# ImageMagick is told to leave out its time stamps.
#   icons/make-icons.sh        (needs ImageMagick's convert)
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 16 x 16 pixels; '.' transparent, 'o' outline, 'g' badge, 'h' badge highlight, 'l' letter.
cat > "$work/badge.xpm" <<'XPM'
/* XPM */
static char *badge[] = {
"16 16 5 1",
". c None",
"o c #0E2616",
"g c #1E5631",
"h c #2C7043",
"l c #C8F0B4",
".....oooooo.....",
"...oohhhhhhoo...",
"..ohhggggggggo..",
".ohgggggggggggo.",
".ohgllllllllggo.",
"ohggllllllllgggo",
"ohgggggllggggggo",
"ohgggggllggggggo",
"ohgggggllggggggo",
"oggggggllggggggo",
"oggggggllggggggo",
".ogggggllgggggo.",
".oggggggggggggo.",
"..oggggggggggo..",
"...ooggggggoo...",
".....oooooo.....",
};
XPM

png() {  # size, output
  convert "$work/badge.xpm" -filter point -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$2"
}

for size in 16 24 32 48 64 128 256 512; do png "$size" "$work/$size.png"; done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png

# Windows icon: the six sizes of the executable's icon group.
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  icon.ico

# macOS icon container: "icns", total length, then typed PNG entries, lengths big-endian.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
entries=(ic11:32 ic12:64 ic07:128 ic13:256 ic08:256 ic14:512 ic09:512)
total=8
for e in "${entries[@]}"; do total=$((total + 8 + $(stat -c %s "$work/${e#*:}.png"))); done
{
  printf icns; be32 "$total"
  for e in "${entries[@]}"; do
    file="$work/${e#*:}.png"
    printf %s "${e%%:*}"; be32 $((8 + $(stat -c %s "$file"))); cat "$file"
  done
} > icon.icns
echo "icons written: 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns"
