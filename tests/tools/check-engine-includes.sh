#!/usr/bin/env bash
# The engine links the C++ standard library only. Prints every #include under the engine
# folder that names anything else (another layer, Qt, FluidSynth, a system header) and
# fails if there is one. Usage: check-engine-includes.sh [ENGINE_DIR]
#        check-engine-includes.sh --self-test   (plants faults in a copy and expects them found)
set -euo pipefail

# The C++20 standard library headers, and the C library's in their <cname> form.
standard=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
concepts condition_variable coroutine deque exception execution filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp
csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype "
standard=" $(echo $standard) " # one space between names, none at the line ends

check() {
    local dir=$1 bad=0 file line header
    while IFS= read -r -d '' file; do
        while IFS= read -r line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
                header=${BASH_REMATCH[1]}
                [[ $standard == *" $header "* ]] && continue
            elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"engine/([^\"]+)\" ]]; then
                [[ -f $dir/${BASH_REMATCH[1]} ]] && continue
            elif [[ ! $line =~ ^[[:space:]]*#[[:space:]]*include ]]; then
                continue
            fi
            echo "${file#"$dir"/}: $line"
            bad=1
        done <"$file"
    done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
    return $bad
}

if [ "${1:-}" = --self-test ]; then
    here=$(cd "$(dirname "$0")/../.." && pwd)
    for planted in '#include <fluidsynth.h>' '#include "sound/tuning_tone.h"' '#include <QObject>' \
        '#include "engine/no_such_header.h"' '#  include <unistd.h>'; do
        copy=$(mktemp -d)
        cp -r "$here/engine/." "$copy"
        printf '%s\n' "$planted" >>"$copy/beat_engine.cpp"
        if check "$copy" >/dev/null; then
            echo "missed a planted include: $planted"
            rm -rf "$copy"
            exit 1
        fi
        rm -rf "$copy"
    done
    echo "every planted include was found"
    exit 0
fi

dir=${1:-$(cd "$(dirname "$0")/../../engine" && pwd)}
if check "$dir"; then
    echo "engine/ includes only its own headers and the standard library"
else
    echo "engine/ must include only its own headers and the C++ standard library"
    exit 1
fi
