#!/usr/bin/env bash
# Packages a Windows build of the launcher as its NSIS installer.
#   package.sh <talven-launcher.exe> <version> <company> <installer to write> [--test-hooks]
# The executable is copied with its installer-kind marker set to "nsis" (the self-update facility
# reads it); WebView2Loader.dll is taken from beside it when it is there. --test-hooks builds the
# installer with its test-only stop points and notice file (talven.nsi).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 <exe> <version> <company> <installer> [--test-hooks]" >&2; exit 2; }
exe=$1 version=$2 company=$3 out=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
defines=()
for arg in "$@"; do
  case "$arg" in
    --test-hooks) defines+=(-DTEST_HOOKS) ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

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
loader="$(dirname "$exe")/WebView2Loader.dll"
[ ! -f "$loader" ] || cp "$loader" "$payload/"

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DCOMPANY="$company" -DPAYLOAD="$payload" \
  -DOUTFILE="$(realpath -m "$out")" -DICON="$repo/icons/icon.ico" "${defines[@]}" "$here/talven.nsi"
