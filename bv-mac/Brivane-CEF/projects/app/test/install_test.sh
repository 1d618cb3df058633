#!/bin/sh
# Installs the build tree into a temporary prefix and checks the layout:
# the desktop entry, icon and information file are there, and the
# installed programs load their libraries from the prefix, not the build.
set -eu
build=$1
cmake=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/bv-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/brivane lib/brivane/bin/brivane lib/brivane/bin/brivane-helper \
         lib/brivane/Resources/Info.json lib/brivane/Resources/loading.html lib/brivane/Resources/error.html \
         share/applications/brivane.desktop share/icons/hicolor/scalable/apps/brivane.svg; do
  [ -e "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
[ "$(readlink -f "$prefix/bin/brivane")" = "$(readlink -f "$prefix/lib/brivane/bin/brivane")" ] || {
  echo "bin/brivane does not lead to the program"; exit 1; }
for p in brivane brivane-helper; do
  libs=$(ldd "$prefix/lib/brivane/bin/$p")
  if echo "$libs" | grep -q "not found"; then echo "$p: $libs"; exit 1; fi
  for l in libbv-transfers.so libPorting.so libbvt-core.so; do
    echo "$libs" | grep "$l" | grep -q "=> $prefix/lib/brivane/" || { echo "$p loads $l from elsewhere: $libs"; exit 1; }
  done
done
# Started without the browser's process switch, the helper ends at once.
set +e
"$prefix/lib/brivane/bin/brivane-helper" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" = 255 ] || { echo "helper exit status $rc"; exit 1; }
grep -q '"AppBaseUrl"' "$prefix/lib/brivane/Resources/Info.json"
echo "installed layout is complete"
