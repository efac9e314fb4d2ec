#!/usr/bin/env bash
# Builds the text-rules fuzzer with clang and runs it for a bounded time (default 30 s).
# Usage: tests/fuzz/run.sh OUT_DIR [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?output folder}
seconds=${2:-30}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/tests/fuzz/text_rules_fuzzer.cpp" \
    "$root"/engine/*.cpp \
    -o "$out/text_rules_fuzzer"
# Seeds: the texts the rules were written for.
for seed in "" abc 0 0.7 2.5 3.5 9 80.7 250 " 12x" -3 1e400 .5 5. 1e 7e+x 210.5 "１２０" "３" "１　２"; do
    printf '%s' "$seed" > "$out/corpus/seed-$(printf '%s' "$seed" | md5sum | cut -c1-8)"
done
cd "$out"
./text_rules_fuzzer -max_total_time="$seconds" -max_len=256 -print_final_stats=1 corpus 2>&1 |
    tail -n 12
