#!/usr/bin/env bash
# Starts the browser for the page tests with every --disable-features list it
# is given merged into one: chromium reads only the last, and the tests add a
# list of their own to the one playwright-core passes.
args=()
features=()
for a in "$@"; do
  case $a in
    --disable-features=*) features+=("${a#--disable-features=}") ;;
    *) args+=("$a") ;;
  esac
done
if [ ${#features[@]} -gt 0 ]; then
  IFS=,
  args+=("--disable-features=${features[*]}")
fi
exec "${TALVEN_CHROMIUM:-/usr/bin/chromium}" "${args[@]}"
