#!/usr/bin/env bash
# Adds the tree to a parent project with add_subdirectory, and then with
# FetchContent, builds a quick start against it each time, and checks
# what the parent's build does with the library's own
# sources: the parent's build type (here none), and warnings that never stop
# the parent's build.
set -euo pipefail
source_dir=$1
build_dir=$2

cmake -S "$source_dir/tests/packaging/subproject" -B "$build_dir" \
    -DVANTREL_SOURCE_DIR="$source_dir" -DCMAKE_BUILD_TYPE= \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build_dir" -j4 --target app >/dev/null

# The compile line of one of the library's own files.
line=$(grep -E '"command": .*src/core/Text\.cpp' "$build_dir/compile_commands.json" || true)
if [ -z "$line" ]; then
    echo "no compile command for src/core/Text.cpp" >&2
    exit 1
fi
case $line in *" -Wall "*) ;; *)
    echo "the library's own warnings are missing: $line" >&2
    exit 1
    ;;
esac
for flag in -Werror -DNDEBUG -O2; do
    case $line in *" $flag "* | *" $flag\""*)
        echo "the parent's build compiles the library with $flag: $line" >&2
        exit 1
        ;;
    esac
done
echo "the library builds with the parent's build type and without -Werror"

# The same through FetchContent, as docs/linking.md shows it, pointed at this
# checkout so that nothing is downloaded.
cmake -S "$source_dir/tests/packaging/fetchcontent" -B "$build_dir-fetchcontent" \
    -DFETCHCONTENT_SOURCE_DIR_VANTRELRESTAPICLIENT="$source_dir" \
    -DFETCHCONTENT_FULLY_DISCONNECTED=ON >/dev/null
cmake --build "$build_dir-fetchcontent" -j4 --target app >/dev/null
echo "FetchContent builds the library and a program against it"
