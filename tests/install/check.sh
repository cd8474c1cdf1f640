#!/usr/bin/env bash
# Installs the built library into a scratch prefix, moves the tree elsewhere, and builds against it
# the way other projects do: a CMake consumer that sets no C++ standard, and plain pkg-config.
# Both compile every C++ snippet of the README, so a snippet that stops compiling fails here.
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
quiet() {  # runs a step, showing its output only when it fails
  "$@" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; return 1; }
}

quiet cmake --install "$build_dir" --prefix "$scratch/installed"
mv "$scratch/installed" "$scratch/prefix"  # nothing may remember where it was installed
prefix="$scratch/prefix"

snippets="$scratch/snippets"
bash "$here/readme_snippets.sh" "$source_dir" "$snippets"

quiet cmake -S "$here/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DVELUMOR_SNIPPETS="$snippets"
quiet cmake --build "$scratch/consumer"
LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer/consumer"
echo "install check: CMake consumer built and ran"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
read -r -a flags <<<"$(pkg-config --cflags --libs velumor)"
cxx="${CXX:-c++}"
mkdir "$scratch/pc"
# As the README writes it: the library found through an rpath to the prefix's libdir.
"$cxx" -std=c++20 "$here/consumer/main.cpp" "${flags[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir velumor)" \
  -o "$scratch/pc/consumer"
"$scratch/pc/consumer"
# An older language level fails at once with a message that says what is needed.
if "$cxx" -std=c++17 -fsyntax-only "$here/consumer/main.cpp" "${flags[@]}" 2>"$scratch/log"; then
  echo "install check: the headers compiled as C++17" >&2
  exit 1
fi
grep -q "need C++20" "$scratch/log" || { cat "$scratch/log" >&2; exit 1; }
# Each installed header on its own: complete in itself under C++20; under an older standard it
# either compiles or is stopped first by the version header's message.
header_check() {  # compiler, flags..., then the header
  local header="${*: -1}" first
  set -- "${@:1:$#-1}"
  echo "#include <$header>" | "$@" -std=c++20 -fsyntax-only -x c++ - ||
    { echo "install check: $header does not compile on its own" >&2; return 1; }
  first="$(echo "#include <$header>" | "$@" -std=c++17 -fsyntax-only -x c++ - 2>&1 | grep -m1 'error' || true)"
  [[ -z "$first" || "$first" == *"need C++20"* ]] || { echo "install check: $header under C++17: $first" >&2; return 1; }
}
export -f header_check
(cd "$prefix/include" && find velumor -name '*.h' -not -path 'velumor/interop/*' -print0) |
  xargs -0 -n1 -P "$(nproc)" bash -c 'header_check "$@"' _ "$cxx" "${flags[@]}"
# The toolkit bridges need their toolkit's headers, and only those.
read -r -a interop_flags <<<"$(pkg-config --cflags cairo gdk-pixbuf-2.0 Qt5Gui) -fPIC"
(cd "$prefix/include" && find velumor/interop -name '*.h' -print0) |
  xargs -0 -n1 -P "$(nproc)" bash -c 'header_check "$@"' _ "$cxx" "${flags[@]}" "${interop_flags[@]}"
echo "install check: every header compiles on its own; under C++17 the first error says C++20 is needed"
# Each installed header after the headers of the toolkits our users draw with, whose macros
# (X11's None, Bool, Status, True, False, Success, Always, CurrentTime; Qt's signals, slots, emit)
# must not meet any name of ours.
toolkit_check() {  # compiler, flags..., then the header
  local header="${*: -1}" toolkit
  set -- "${@:1:$#-1}"
  for toolkit in "X11/Xlib.h X11/Xutil.h" "gtk/gtk.h" "QtCore/QObject QtGui/QImage"; do
    # shellcheck disable=SC2086
    printf '#include <%s>\n' $toolkit "$header" | "$@" -std=c++20 -fPIC -fsyntax-only -x c++ - ||
      { echo "install check: $header does not compile after <$toolkit>" >&2; return 1; }
  done
}
export -f toolkit_check
read -r -a toolkit_flags <<<"$(pkg-config --cflags x11 gtk+-3.0 Qt5Gui)"
# The toolkit bridges are left out: each brings its own toolkit's headers, and those toolkits'
# macros clash among themselves (Qt's signals with GLib's, X11's with Qt's).
(cd "$prefix/include" && find velumor -name '*.h' -not -path 'velumor/interop/*' -print0) |
  xargs -0 -n1 -P "$(nproc)" bash -c 'toolkit_check "$@"' _ "$cxx" "${flags[@]}" "${toolkit_flags[@]}"
echo "install check: every header compiles after the X11, GTK and Qt headers"
for snippet in "$snippets"/fragment_*.cpp; do
  "$cxx" -std=c++20 -c "$snippet" "${flags[@]}" -o "$scratch/pc/$(basename "$snippet").o"
done
for snippet in "$snippets"/program_*.cpp; do
  [ -e "$snippet" ] || continue
  extra=()
  if [ -e "${snippet%.cpp}.pkgs" ]; then
    # shellcheck disable=SC2046
    read -r -a extra <<<"$(pkg-config --cflags --libs $(cat "${snippet%.cpp}.pkgs")) -fPIC"
  fi
  "$cxx" -std=c++20 "$snippet" "${flags[@]}" "${extra[@]}" -o "$scratch/pc/$(basename "$snippet" .cpp)"
done
echo "install check: pkg-config consumer built and ran"
# The installed tool, its manual page where man looks beside a bin folder on PATH, and its
# completion where bash-completion's loader looks under a data folder.
if command -v help2man >/dev/null; then
  page="$prefix/share/man/man1/velumor.1"
  completion="$prefix/share/bash-completion/completions/velumor"
  bash "$source_dir/tests/tools/manual_and_completion.sh" "$prefix/bin/velumor" "$page" "$completion" >/dev/null
  found="$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w velumor)"
  [ "$found" = "$page" ] || { echo "install check: man velumor finds '$found', not $page" >&2; exit 1; }
  loaded="$(XDG_DATA_DIRS="$prefix/share" bash -c \
    'source /usr/share/bash-completion/bash_completion && _completion_loader velumor; complete -p velumor')"
  [[ "$loaded" == *" -F _velumor velumor" ]] ||
    { echo "install check: bash-completion does not load the installed completion ($loaded)" >&2; exit 1; }
  echo "install check: the installed tool's manual page and completion are found"
fi
