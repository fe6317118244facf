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
echo "Fetching onnxruntime-node@$version for $target"
(cd "$work" && npm pack --silent "onnxruntime-node@$version" >/dev/null)
tar -xzf "$work/onnxruntime-node-$version.tgz" -C "$work" "$member"
if ! echo "$sha256  $work/$member" | sha256sum --check --status; then
  echo "error: libonnxruntime.so.1 from onnxruntime-node@$version does not have the expected sha256" >&2
  exit 1
fi
chmod 0644 "$work/$member"
mv -f "$work/$member" "$target"
