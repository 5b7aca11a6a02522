#!/bin/sh
# Encodes every case of the fixture files with protoc, the schema's own
# compiler, so that the golden bytes never drift from the fixtures:
#   <out>/<fixture>/<case>.bin  the case encoded as the fixture's message type
#   <out>/<fixture>/cases       the case names, in order
#   <out>/golden.wire           every case's bytes decoded again without the
#                               schema (field numbers only), under a line
#                               "== <fixture>/<case>"
# proto/testdata/golden.wire is the reviewed copy of that last file: after
# adding cases, check the new numbers against the schema and copy it over.
#
# usage: encode.sh <protoc> <proto dir> <out dir> <fixture.txtpb>...
set -eu
protoc=$1
protos=$2
out=$3
shift 3

mkdir -p "$out"
golden="$out/golden.wire.tmp"
: >"$golden"
for fixture; do
  name=$(basename "$fixture" .txtpb)
  type=$(sed -n 's/^# proto-message: *//p' "$fixture" | head -n 1)
  if [ -z "$type" ]; then
    echo "$fixture: no '# proto-message:' line" >&2
    exit 1
  fi
  dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  awk -v dir="$dir" '
    /^# case: / { if (file) close(file); file = dir "/" $3 ".txtpb"; print $3 >> (dir "/cases"); next }
    file { print >> file }
  ' "$fixture"
  dup=$(sort "$dir/cases" | uniq -d)
  if [ -n "$dup" ]; then
    echo "$fixture: case named twice: $dup" >&2
    exit 1
  fi
  while read -r case; do
    if ! "$protoc" --encode="$type" -I "$protos" terminal/v1/terminal.proto norvo/core/v1/core.proto \
      <"$dir/$case.txtpb" >"$dir/$case.bin"; then
      echo "$fixture: case $case does not encode" >&2
      exit 1
    fi
    printf '== %s/%s\n' "$name" "$case" >>"$golden"
    "$protoc" --decode_raw <"$dir/$case.bin" >>"$golden"
  done <"$dir/cases"
done
mv "$golden" "$out/golden.wire"
