#!/usr/bin/env bash
# Places the ONNX Runtime library (libonnxruntime.so.1, release 1.30.0) in the given folder, beside the
# program, which looks for it there first. It comes from the npm package onnxruntime-node, fetched with
# `npm pack` (its install script is never run) and checked against a known sha256. Does nothing when
# the folder already holds the right file. QPX runs without it (no super-resolution then).
# Usage: scripts/fetch_onnxruntime.sh FOLDER
set -euo pipefail

version=1.30.0
member=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
sha256=ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23

dest=${1:?usage: $0 FOLDER}
target="$dest/libonnxruntime.so.1"
if [ -f "$target" ] && echo "$sha256  $target" | sha256sum --check --status; then
  exit 0
fi

command -v npm >/dev/null || "$(dirname "$0")/deps.sh" npm

mkdir -p "$dest"
work=$(mktemp -d "$dest/.onnxruntime.XXXXXX")
trap 'rm -rf "$work"' EXIT
package="onnxruntime-node@$version"
echo "Fetching $package for $target"
# On failure: npm's own error lines (without its JavaScript stack and the error object after it),
# what was asked of which registry, and what to do about it.
if ! (cd "$work" && npm pack --loglevel=error "$package") >"$work/npm.out" 2>"$work/npm.err"; then
  registry=$(npm config get registry 2>/dev/null || echo "?")
  {
    echo "error: npm could not fetch $package from $registry:"
    awk '/^npm error +at /{ if ($0 ~ /\{$/) skip = 1; next }
         skip { if ($0 ~ /^npm error \}$/) skip = 0; next }
         { print "  " $0 }' "$work/npm.err"
    echo "To fix it: make sure this machine reaches $registry (behind a proxy: npm config set proxy URL"
    echo "and npm config set https-proxy URL; another registry: npm config set registry URL), then run"
    echo "the command again. Or place libonnxruntime.so.1 of ONNX Runtime $version in $dest yourself"
    echo "(sha256 $sha256)."
  } >&2
  exit 1
fi
if ! tar -xzf "$work/onnxruntime-node-$version.tgz" -C "$work" "$member" 2>"$work/tar.err"; then
  echo "error: the package $package that npm fetched holds no $member:" >&2
  sed 's/^/  /' "$work/tar.err" >&2
  exit 1
fi
if ! echo "$sha256  $work/$member" | sha256sum --check --status; then
  echo "error: libonnxruntime.so.1 from onnxruntime-node@$version does not have the expected sha256" >&2
  exit 1
fi
chmod 0644 "$work/$member"
mv -f "$work/$member" "$target"
