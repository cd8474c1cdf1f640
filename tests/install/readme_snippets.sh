#!/usr/bin/env bash
# Writes each ```cpp block of README.md to its own file in the output folder: program_N.cpp when it
# has a main function, fragment_N.cpp otherwise. A fragment becomes the body of a function in which
# `image`, `destinationDC`, `window` and `form` are given (its #include lines go to the top).
# A block placed right after "<!-- same as FILE -->" must match that file of the tree; one right
# after "<!-- compiled with: pkg-config PACKAGES -->" is a program built with those packages too
# (their names go to program_N.pkgs).
set -euo pipefail
source_dir="$1"
out="$2"
mkdir -p "$out"
awk -v out="$out" '
  /^<!-- same as [^ ]+ -->$/ { same = $4; next }
  /^<!-- compiled with: pkg-config .+ -->$/ { pkgs = $0; sub(/^<!-- compiled with: pkg-config /, "", pkgs)
                                              sub(/ -->$/, "", pkgs); next }
  /^```cpp$/ { n++; block = sprintf("%s/block_%02d", out, n); inside = 1
               if (same != "") print same > (block ".same")
               if (pkgs != "") { print pkgs > (block ".pkgs"); close(block ".pkgs") }
               same = ""; pkgs = ""; next }
  inside && /^```$/ { inside = 0; close(block); next }
  inside { print > block; next }
  { same = ""; pkgs = "" }
' "$source_dir/README.md"
count=0
for block in "$out"/block_??; do
  [ -e "$block" ] || continue
  count=$((count + 1))
  number="${block##*_}"
  if [ -e "$block.same" ]; then
    twin="$(cat "$block.same")"
    if ! diff -u "$source_dir/$twin" "$block" >&2; then
      echo "README: the snippet shown as $twin differs from that file" >&2
      exit 1
    fi
  fi
  if grep -qE '^int main\(' "$block"; then
    mv "$block" "$out/program_$number.cpp"
    if [ -e "$block.pkgs" ]; then mv "$block.pkgs" "$out/program_$number.pkgs"; fi
  elif [ -e "$block.pkgs" ]; then
    echo "README: snippet $number needs packages but has no main function" >&2
    exit 1
  else
    {
      echo '#include <velumor/velumor.h>'
      grep -E '^#include ' "$block" || true
      echo '[[maybe_unused]] static void ReadmeSnippet([[maybe_unused]] velumor::c32bppDIB& image,'
      echo '    [[maybe_unused]] velumor::platform::HDC destinationDC, [[maybe_unused]] velumor::platform::HWND window,'
      echo '    [[maybe_unused]] velumor::HostForm& form) {'
      echo '{'
      grep -vE '^#include ' "$block" || true
      echo '}'
      echo '}'
    } >"$out/fragment_$number.cpp"
    rm "$block"
  fi
  rm -f "$block.same"
done
[ "$count" -gt 0 ] || { echo "README: no C++ snippets found" >&2; exit 1; }
