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

be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# Windows icon: the six sizes of the executable's icon group, each image stored as 32-bit PNG
# (convert would store the small ones as bitmaps). Header, one 16-byte entry per image (a width
# and height of 0 mean 256), then the PNG files in the same order.
sizes=(16 24 32 48 64 256)
{
  le16 0; le16 1; le16 ${#sizes[@]}
  offset=$((6 + 16 * ${#sizes[@]}))
  for size in "${sizes[@]}"; do
    length=$(stat -c %s "$work/$size.png")
    dim=$((size % 256))
    printf "\\x$(printf %02x $dim)\\x$(printf %02x $dim)\\x00\\x00"; le16 1; le16 32; le32 "$length"; le32 "$offset"
    offset=$((offset + length))
  done
  for size in "${sizes[@]}"; do cat "$work/$size.png"; done
} > icon.ico

# macOS icon container: "icns", total length, then typed PNG entries, lengths big-endian.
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
