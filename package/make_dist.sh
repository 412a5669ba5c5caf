#!/bin/bash
# Builds the Octave package eifstdp-<version>.tar.gz (make dist) into the
# folder given (default: build). The tarball holds the sources of every
# module, build_mex.m, which pkg install runs through src/Makefile, the help
# texts and the parameter constructors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
# The version is the file VERSION's; DESCRIPTION and eifstdp_version.m get it here.
version=$(head -n 1 "$root/VERSION" | tr -d '[:space:]')
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || { echo "make_dist.sh: VERSION holds no version: '$version'" >&2; exit 1; }
name=eifstdp-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkgdir=$stage/$name

mkdir -p "$pkgdir/inst" "$pkgdir/src/matlab"
sed "s/@EIF_VERSION@/$version/" "$root/package/DESCRIPTION" >"$pkgdir/DESCRIPTION"
cp "$root/package/post_install.m" "$root/COPYING" "$pkgdir/"
# Function files (constructors, analysis) are installed as they are; the
# help texts of the modules, comments alone, go beside the modules through
# build_mex and post_install.m.
functions=()
for file in "$root"/matlab/*.m; do
  if grep -qE '^\s*function\b' "$file"; then cp "$file" "$pkgdir/inst/"; functions+=("$(basename "$file" .m)"); fi
done
cp -r "$root/matlab/private" "$pkgdir/inst/"
sed "s/@EIF_VERSION@/$version/" "$root/matlab/eifstdp_version.m.in" >"$pkgdir/inst/eifstdp_version.m"
functions+=(eifstdp_version)
cp "$root/package/src/Makefile" "$root/package/src/eifstdp-tst" "$root/build_mex.m" "$pkgdir/src/"
cp "$root"/matlab/*.m "$pkgdir/src/matlab/"
cp -r "$root/matlab/private" "$pkgdir/src/matlab/"
for folder in host sims solvers network_theory; do
  [ -d "$root/$folder" ] || continue
  mkdir -p "$pkgdir/src/$folder"
  find "$root/$folder" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) -exec cp {} "$pkgdir/src/$folder/" \;
done
# INDEX: the modules whose gateways are in the tarball, then the functions.
{
  echo "eifstdp >> EIF-STDP toolkit"
  echo "Compiled modules"
  for gateway in "$pkgdir"/src/*/*_gateway.cpp; do basename "$gateway" _gateway.cpp; done | sort | sed 's/^/ /'
  echo "Parameter vectors and analysis"
  printf ' %s\n' "${functions[@]}"
} >"$pkgdir/INDEX"

mkdir -p "$out"
tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
