#!/usr/bin/env bash
# Prints each student's viewer address for a class file of deploy/janus/class-admin.py:
#
#   links.sh CLASSFILE https://HOST:PORT
#
# One line a student, "student_token_N ADDRESS". The room and the pin go in the query, the
# student's token in the fragment (#token=…), which the browser never sends to a server. The
# addresses hold the class's secrets: hand each to its student only.
set -euo pipefail
die() { echo "links.sh: $*" >&2; exit 2; }
[ $# -eq 2 ] || die "usage: links.sh CLASSFILE https://HOST:PORT"
file=$1 base=${2%/}
[ -r "$file" ] || die "cannot read $file"
[[ "$base" =~ ^https?://[][0-9A-Za-z.:-]+$ ]] || die "the base is https://HOST:PORT"
room="" pin=""
tokens=()
while IFS='=' read -r key value || [ -n "$key" ]; do
  case "$key" in
    room) room=$value ;;
    pin) pin=$value ;;
    student_token_*) tokens+=("$key=$value") ;;
  esac
done <"$file"
[ -n "$room" ] && [ -n "$pin" ] || die "$file names no room or no pin"
# class-admin.py makes pins and tokens of URL-safe characters only; anything else is refused
# rather than sent half-escaped.
safe='^[A-Za-z0-9._~-]+$'
[[ "$room" =~ $safe ]] && [[ "$pin" =~ $safe ]] || die "$file: the room or the pin is not URL-safe"
for entry in "${tokens[@]}"; do
  name=${entry%%=*} token=${entry#*=}
  [[ "$token" =~ $safe ]] || die "$file: $name is not URL-safe"
  echo "$name $base/?room=$room&pin=$pin#token=$token"
done
