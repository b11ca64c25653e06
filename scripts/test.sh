#!/usr/bin/env bash
# Runs every test: the portable core natively (plain, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer), the fuzzer of the core from its
# seed corpus for a bounded time (clang, libFuzzer), the real DLL and launcher
# under Wine, the static checks of the shipped files, and the Python package
# (its tests in the native tree, the wheel and sdist checks in win64), after
# checking that every C and C++ file is laid out as .clang-format says.
source "$(dirname "$0")/common.sh"

# Every C and C++ file as .clang-format lays it out.
git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
configure build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure build/native-asan -DCMAKE_BUILD_TYPE=Debug -DTOBRELIO_SANITIZE=address,undefined
configure build/native-tsan -DCMAKE_BUILD_TYPE=Debug -DTOBRELIO_SANITIZE=thread
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOBRELIO_FUZZ=ON
configure build/win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
configure build/win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
hold_wineserver

failed=()
# win32 before win64: the win64 tree's archive tests pack the win32 tree's install.exe.
for tree in native native-asan native-tsan fuzz win32 win64; do
  echo "== $tree"
  cmake --build "build/$tree"
  ctest --test-dir "build/$tree" --output-on-failure -j2 2>&1 | tee "build/$tree/ctest.log" ||
    failed+=("$tree")
done

# The output of a failed test scrolls far up; say again, last, which tests
# failed and how each ended.
if [ ${#failed[@]} -gt 0 ]; then
  for tree in "${failed[@]}"; do
    echo "== failed in $tree:"
    cat "build/$tree/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
    grep -E -A 40 '\*\*\*(Failed|Timeout|Exception)|Failed  ' "build/$tree/ctest.log" | tail -n 120 || true
  done
  echo "Failed in: ${failed[*]}"
  exit 1
fi
echo "All test trees passed."
