#!/usr/bin/env bash
# The manual page renders with man, and bash completion offers the tool's commands and options.
# Arguments: the tool, its manual page, its completion script.
set -euo pipefail
tool="$1" manual="$2" completion="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

page="$(MANWIDTH=100 man -l -P cat "$manual" 2>&1)" || fail "man -l could not render $manual: $page"
for expected in "SYNOPSIS" "velumor [options] COMMAND [arguments]" "OPTIONS" "velumor - look at, change and convert images with the Velumor engine" "resize FILE OUT" \
                "--png-filter" "velumor $("$tool" --version | cut -d' ' -f2)"; do
  grep -qF -- "$expected" <<<"$page" || fail "the manual page lacks '$expected'"
done

# shellcheck source=/dev/null
source "$completion"
complete_words() {  # the words typed so far, the last one being completed
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _velumor
  printf '%s\n' "${COMPREPLY[@]}"
}
commands="$(complete_words "")"
for command in caps info icons pixel dump convert resize trim mirror rotate gray invert transparent shadow checker pasted demo; do
  grep -qx "$command" <<<"$commands" || fail "completion does not offer the command $command (got: $(echo $commands))"
done
[ "$(complete_words re)" = "resize" ] || fail "'re' completes to '$(complete_words re)', not resize"
[ "$(complete_words resize --fi)" = "--fit" ] || fail "'resize --fi' completes to '$(complete_words resize --fi)'"
grep -qx -- "--no-gdiplus" <<<"$(complete_words --no)" || fail "the common options are not offered"
grep -qx -- "--format" <<<"$(complete_words convert - - --form)" || fail "--format is not offered"
# After the command (an option's value is no command), words complete as files.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/picture.png"
[ "$(complete_words --size 2x2 resize "$scratch/pic")" = "$scratch/picture.png" ] || fail "file names are not offered"
echo "manual page and completion: ok"
