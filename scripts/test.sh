#!/usr/bin/env bash
# Builds and runs every test of QPX, installing what it needs:
#   1. the release build with every test;
#   2. the codec's and the image readers' tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. short libFuzzer runs of the stream decoder and, beside it, of the image-file layer
#      (QPX_FUZZ_SECONDS each, default 60).
# Real test images come from the shared corpus, fetched once into $QPX_CORPUS_DIR (default
# ~/.cache/qpx-corpus) by its script: $QPX_CORPUS_FETCH, else shared/corpus/fetch.sh beside the checkout.
# QPX_JOBS sets the build and test parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QPX_JOBS:-$(nproc)}
"$root/scripts/deps.sh" test

export QPX_CORPUS_DIR=${QPX_CORPUS_DIR:-$HOME/.cache/qpx-corpus}
fetch=${QPX_CORPUS_FETCH:-$root/../shared/corpus/fetch.sh}
if [ -f "$fetch" ]; then
  bash "$fetch" "$QPX_CORPUS_DIR" | tail -n 1 || echo "warning: corpus fetch failed; real-image tests will skip" >&2
else
  echo "warning: no corpus fetch script at $fetch (set QPX_CORPUS_FETCH); real-image tests will skip" >&2
fi

# Seconds each stage took, printed at the end.
stage_times=()
stage_start=$SECONDS
end_stage() {
  stage_times+=("$1: $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}

echo "== release build and tests"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPX_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build/release" -j "$jobs"
# The inference runtime beside the program, so that the upscaler's tests run rather than skip.
"$root/scripts/fetch_onnxruntime.sh" "$root/build/release/src"
ctest --no-tests=error --test-dir "$root/build/release" -j "$jobs" --output-on-failure --timeout 1200
end_stage "release build and tests"

echo "== codec and image-reader tests under address and undefined-behaviour sanitizers"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQPX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build "$root/build/asan" -j "$jobs" --target qpx_encoder_tests qpx_image_files_tests qpx_hostile_streams_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --no-tests=error --test-dir "$root/build/asan" \
  -L 'codec|image_files' -j "$jobs" --output-on-failure --timeout 2400
end_stage "sanitizer build and tests"

echo "== fuzzing the decoder and the image files"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPX_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs"
seeds="$root/build/fuzz/seeds"
rm -rf "$seeds" && mkdir -p "$seeds" "$root/build/fuzz/found" "$root/build/fuzz/corpus_work"
"$root/build/fuzz/tests/fuzz/fuzz_seeds" "$seeds"
# The image-file layer's target runs beside the decoder's, as long, on a second core.
image_seeds="$root/build/fuzz/image_seeds" image_log="$root/build/fuzz/image_files_fuzz.log"
rm -rf "$image_seeds" && mkdir -p "$image_seeds" "$root/build/fuzz/image_corpus_work"
"$root/build/fuzz/tests/fuzz/image_files_seeds" "$image_seeds"
"$root/build/fuzz/tests/fuzz/image_files_fuzz" -max_total_time="${QPX_FUZZ_SECONDS:-60}" -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/build/fuzz/found/image-" \
  "$root/build/fuzz/image_corpus_work" "$image_seeds" >"$image_log" 2>&1 &
image_fuzz=$!
"$root/build/fuzz/tests/fuzz/decode_fuzz" -max_total_time="${QPX_FUZZ_SECONDS:-60}" -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/build/fuzz/found/" \
  "$root/build/fuzz/corpus_work" "$seeds" 2>&1 | tail -n 12 ||
  { kill "$image_fuzz"; echo "fuzzing found a failure" >&2; exit 1; }
wait "$image_fuzz" || { tail -n 40 "$image_log"; echo "fuzzing the image files found a failure" >&2; exit 1; }
tail -n 12 "$image_log"
end_stage "fuzzing build and run"
printf '  %s\n' "${stage_times[@]}"
echo "== all tests passed"
