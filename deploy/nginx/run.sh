#!/usr/bin/env bash
# Writes an origin or edge configuration into its own folder and runs nginx on it in the
# foreground (no root needed, nothing under /var). Ctrl-C or SIGTERM stops it.
#
#   run.sh origin --keys FILE [--listen ADDR:PORT] [--auth-port PORT] [--allow-play ADDR]... [--dir DIR]
#   run.sh edge   --keys FILE --origin rtmp://HOST:PORT/live [--listen ADDR:PORT] [--auth-port PORT] [--dir DIR]
#
# FILE holds one class a line: "CLASS PUBLISH_KEY PLAY_KEY" ('#' starts a comment). Class names
# and keys are letters, digits, '.', '_', '~' and '-'. The written configuration holds only a
# hash of each key; the server logs no stream arguments, so keys reach no log.
# --listen defaults to 127.0.0.1:1935 (origin) and 127.0.0.1:1936 (edge); --auth-port, the
# loopback port of the key check, to 8935 and 8936. --allow-play names an edge's address that
# may pull from the origin (default 127.0.0.1 only). --dir defaults to a new temporary folder.
# --write-only writes the configuration, prints its folder and stops.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "run.sh: $*" >&2; exit 2; }

role=${1:-}
[ "$role" = origin ] || [ "$role" = edge ] || die "first argument: origin or edge"
shift
keys="" listen="" auth_port="" origin="" dir="" write_only=0
allow_play=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keys) keys=${2:?}; shift 2 ;;
    --listen) listen=${2:?}; shift 2 ;;
    --auth-port) auth_port=${2:?}; shift 2 ;;
    --origin) origin=${2:?}; shift 2 ;;
    --allow-play) allow_play+=("${2:?}"); shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --write-only) write_only=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

if [ "$role" = origin ]; then
  listen=${listen:-127.0.0.1:1935}; auth_port=${auth_port:-8935}
  [ -z "$origin" ] || die "--origin is for an edge"
  [ ${#allow_play[@]} -gt 0 ] || allow_play=(127.0.0.1)
else
  listen=${listen:-127.0.0.1:1936}; auth_port=${auth_port:-8936}
  [[ "$origin" =~ ^rtmp://[A-Za-z0-9.:-]+(:[0-9]+)?/[A-Za-z0-9_-]+$ ]] || die "--origin rtmp://HOST:PORT/APP is required"
  [ ${#allow_play[@]} -eq 0 ] || die "--allow-play is for the origin"
fi
listen_re='^[][0-9A-Za-z.:-]+:[0-9]+$'
[[ "$listen" =~ $listen_re ]] || die "--listen ADDR:PORT"
[[ "$auth_port" =~ ^[0-9]+$ ]] || die "--auth-port PORT"
for a in "${allow_play[@]}"; do
  [[ "$a" =~ ^[0-9A-Fa-f.:/]+$ ]] || die "--allow-play takes an address or a network: $a"
done
[ -n "$keys" ] && [ -r "$keys" ] || die "--keys FILE is required and must be readable"

# base64url(md5("class key")), the form nginx's secure_link compares.
key_hash() {
  local hex
  hex=$(printf '%s %s' "$1" "$2" | md5sum | cut -c1-32)
  printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" | base64 | tr '+/' '-_' | tr -d '='
}

token='^[A-Za-z0-9._~-]+$'
publish_hashes="" play_hashes="" line_no=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  line=${line%%#*}
  read -r class publish_key play_key extra <<<"$line" || true
  [ -n "${class:-}" ] || continue
  [ -z "${extra:-}" ] && [ -n "${play_key:-}" ] || die "$keys:$line_no: want CLASS PUBLISH_KEY PLAY_KEY"
  [[ "$class" =~ $token ]] && [[ "$publish_key" =~ $token ]] && [[ "$play_key" =~ $token ]] \
    || die "$keys:$line_no: class names and keys are letters, digits, '.', '_', '~' and '-'"
  publish_hashes+="        \"$class\" \"$(key_hash "$class" "$publish_key")\";"$'\n'
  play_hashes+="        \"$class\" \"$(key_hash "$class" "$play_key")\";"$'\n'
done <"$keys"

if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/lectern-nginx-$role.XXXXXX")
fi
mkdir -p "$dir/tmp"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)

allow_lines=""
for a in "${allow_play[@]}"; do allow_lines+="            allow play $a;"$'\n'; done

modules=/usr/lib/nginx/modules
[ -r "$modules/ngx_rtmp_module.so" ] || die "the RTMP module is missing; run tools/install-deps.sh"

# The substituted values were checked above to hold none of awk's or nginx's special characters.
export DIR="$dir" MODULES="$modules" LISTEN="$listen" AUTH_PORT="$auth_port" ORIGIN="$origin"
export PUBLISH_HASHES="${publish_hashes%$'\n'}" PLAY_HASHES="${play_hashes%$'\n'}" ALLOW_PLAY="${allow_lines%$'\n'}"
awk '{
  while (match($0, /@[A-Z_]+@/)) {
    name = substr($0, RSTART + 1, RLENGTH - 2)
    $0 = substr($0, 1, RSTART - 1) ENVIRON[name] substr($0, RSTART + RLENGTH)
  }
  print
}' "$here/$role.conf.in" >"$dir/nginx.conf"
chmod 600 "$dir/nginx.conf"

if [ "$write_only" = 1 ]; then
  echo "$dir"
  exit 0
fi
echo "run.sh: $role on $listen, folder $dir" >&2
# A user's PATH often lacks /usr/sbin, where Debian puts nginx.
nginx_bin=$(PATH="$PATH:/usr/sbin:/sbin" command -v nginx) || die "nginx is missing; run tools/install-deps.sh"
exec "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf"
