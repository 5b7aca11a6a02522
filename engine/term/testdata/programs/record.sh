#!/bin/bash
# Records real programs' output for the differential test against libvterm
# (vterm_diff_test.cpp): each fixture NAME-COLSxROWS.out is what the program
# wrote to a pseudo-terminal of that size under `script`, keystrokes typed
# at a human pace. The test needs only the files; recording needs vim, less,
# man-db, htop, coreutils and util-linux (script):
#   apt-get install vim less man-db htop
# Run: engine/term/testdata/programs/record.sh [name...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fixed environment: no user settings, a 256-colour xterm.
export HOME=$work TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 LESS= LESSHISTFILE=- MANPAGER=less PAGER=less
unset LS_COLORS COLORTERM

# record NAME COLS ROWS COMMAND KEYS...: KEYS alternate pauses in seconds
# and text to type (printf escapes allowed).
record() {
  local name=$1 cols=$2 rows=$3 cmd=$4
  shift 4
  local out=$here/$name-${cols}x${rows}.out
  (
    while [ $# -gt 0 ]; do
      sleep "$1"
      [ $# -gt 1 ] && printf "$2"
      shift 2 || shift
    done
  ) | (cd "$work" && script -q -E never -O "$out.raw" -c "stty cols $cols rows $rows; $cmd" >/dev/null)
  # script frames the log with a "Script started" line and a "Script done"
  # line preceded by a newline of its own; only the program's bytes stay.
  python3 - "$out.raw" "$out" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
data = data[data.index(b"\n") + 1:]
data = data[:data.rindex(b"\nScript done on")]
open(sys.argv[2], "wb").write(data)
PY
  rm -f "$out.raw"
  echo "$out: $(wc -c <"$out") bytes"
}

# Files the programs show: this folder's sources, a folder of every kind of
# entry, and names in more than one script.
cp "$here/../../sgr.cpp" "$work/sample.cpp"
mkdir -p "$work/tree/sub dir" "$work/tree/src"
for i in $(seq 1 40); do : >"$work/tree/src/file_$i.txt"; done
: >"$work/tree/plain" && printf '#!/bin/sh\n' >"$work/tree/run.sh" && chmod +x "$work/tree/run.sh"
ln -s plain "$work/tree/link" && ln -s missing "$work/tree/broken" && mkfifo "$work/tree/pipe"
: >"$work/tree/日本語.txt" && : >"$work/tree/café.md" && : >"$work/tree/archive.tar.gz"
touch -d 2024-01-02T03:04:05 "$work/tree" "$work/tree"/* "$work/tree/src"/*

names=("$@")
run() { local n=$1; shift; if [ ${#names[@]} -eq 0 ] || [[ " ${names[*]} " == *" $n "* ]]; then record "$n" "$@"; fi; }

run seq 40 10 "seq 1 3000"
run ls 100 30 "ls --color=always -la --time-style=+%F tree; ls --color=always -C tree/src tree"
run vim 80 24 "vim -u DEFAULTS -i NONE -N sample.cpp" \
  1 '\x04' 0.3 '\x04' 0.3 '/Extended\r' 0.3 ':set number\r' 0.3 ':split\r' 0.3 'Go// 中文 café\x1b' 0.3 \
  ':set cursorline\r' 0.3 '\x17j' 0.3 'gg' 0.3 ':qa!\r' 0.5
run less 80 24 "less sample.cpp" 1 ' ' 0.3 ' ' 0.3 'b' 0.3 '/colour\r' 0.3 'n' 0.3 'G' 0.3 'q' 0.5
run man 72 20 "man ls" 2 ' ' 0.3 ' ' 0.3 '/SEE ALSO\r' 0.5 'q' 0.5
run htop 100 30 "htop -d 5" 2 '\x1b[B\x1b[B' 0.5 't' 0.5 'q' 0.5
