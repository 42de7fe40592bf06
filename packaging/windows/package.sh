#!/usr/bin/env bash
# Packages a Windows build of the launcher as its NSIS installer.
#   package.sh <talven-launcher.exe> <version> <company> <installer to write> [--test-hooks] [--fast]
# The executable is copied with its installer-kind marker set to "nsis" (the self-update facility
# reads it); WebView2Loader.dll is taken from beside it when it is there. --test-hooks builds the
# installer with its test-only stop points and notice file (talven.nsi); --fast compresses with
# zlib rather than LZMA, for the tests' installers of large unoptimised programs.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 <exe> <version> <company> <installer> [--test-hooks] [--fast]" >&2; exit 2; }
exe=$1 version=$2 company=$3 out=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
defines=()
for arg in "$@"; do
  case "$arg" in
    --test-hooks) defines+=(-DTEST_HOOKS) ;;
    --fast) defines+=(-DFAST_COMPRESSION) ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

loader="$(dirname "$exe")/WebView2Loader.dll"
# Nothing to do when the installer is newer than everything it is made of and of the same options
# (a build that runs this on every pass, as the update road's does, then costs nothing).
stamp="$out.options"
options="$version $company ${defines[*]}"
if [ -f "$out" ] && [ "$(cat "$stamp" 2>/dev/null)" == "$options" ]; then
  fresh=yes
  for input in "$exe" "$loader" "$here/talven.nsi" "$0" "$repo/icons/icon.ico"; do
    [ ! -e "$input" ] || [ "$out" -nt "$input" ] || fresh=
  done
  [ -z "$fresh" ] || exit 0
fi
rm -f "$stamp"

payload="$out.payload"
rm -rf "$payload"
mkdir -p "$payload"
# The marker is "TALVEN-INSTALLER-KIND:" followed by 16 zero bytes, once in the program.
perl -e '
  local $/; open my $in, "<:raw", $ARGV[0] or die "$ARGV[0]: $!\n"; my $bytes = <$in>;
  my $prefix = "TALVEN-INSTALLER-KIND:";
  my $count = () = $bytes =~ /\Q$prefix\E\0{16}/g;
  $count == 1 or die "$ARGV[0]: found the blank installer-kind marker $count times, not once\n";
  $bytes =~ s/\Q$prefix\E\0{4}/${prefix}nsis/;
  open my $out, ">:raw", $ARGV[1] or die "$ARGV[1]: $!\n"; print $out $bytes; close $out or die;
' "$exe" "$payload/talven-launcher.exe"
[ ! -f "$loader" ] || cp "$loader" "$payload/"

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DCOMPANY="$company" -DPAYLOAD="$payload" \
  -DOUTFILE="$(realpath -m "$out")" -DICON="$repo/icons/icon.ico" "${defines[@]}" "$here/talven.nsi"
printf '%s' "$options" >"$stamp"
