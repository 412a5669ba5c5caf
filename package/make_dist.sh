#!/bin/bash
# Builds the Octave package eifstdp-<version>.tar.gz (make dist) into the
# folder given (default: build). The tarball holds the sources of every
# module, build_mex.m, which pkg install runs through src/Makefile, the help
# texts and the parameter constructors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
name=eifstdp-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkgdir=$stage/$name

mkdir -p "$pkgdir/inst" "$pkgdir/src/matlab"
cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/post_install.m" "$root/COPYING" "$pkgdir/"
cp "$root/matlab/simparams.m" "$root/matlab/solverparams.m" "$pkgdir/inst/"
cp -r "$root/matlab/private" "$pkgdir/inst/"
cp "$root/package/src/Makefile" "$root/package/src/eifstdp-tst" "$root/build_mex.m" "$pkgdir/src/"
cp "$root"/matlab/*.m "$pkgdir/src/matlab/"
cp -r "$root/matlab/private" "$pkgdir/src/matlab/"
for folder in host sims solvers network_theory; do
  [ -d "$root/$folder" ] || continue
  mkdir -p "$pkgdir/src/$folder"
  find "$root/$folder" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) -exec cp {} "$pkgdir/src/$folder/" \;
done
if [ -e "$root/network_theory/plastnet_theory_gateway.cpp" ]; then
  sed -i 's/^ plastnet_uniform$/&\n plastnet_theory/' "$pkgdir/INDEX"
fi

mkdir -p "$out"
tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
