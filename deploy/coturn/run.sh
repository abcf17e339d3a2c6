#!/usr/bin/env bash
# Writes a coturn (TURN relay) configuration into a folder of its own and runs turnserver on it in
# the foreground (no root, nothing under /etc or /var). Ctrl-C or SIGTERM stops it.
#
#   run.sh --users FILE --listen ADDR [--port PORT] [--relay ADDR] [--realm NAME]
#          [--relay-ports MIN-MAX] [--allow-loopback-peers] [--dir DIR] [--write-only]
#
# FILE holds one TURN user a line: "NAME PASSWORD" ('#' starts a comment); names and passwords
# are letters, digits, '.', '_', '~' and '-'. The written configuration holds only each user's
# long-term key (MD5 of "name:realm:password"), never the password, and is readable by its owner
# only. --listen is the address clients reach (default 127.0.0.1), --port its UDP and TCP port
# (default 3478), --relay the address relayed media leaves from (default: --listen), --realm
# defaults to "lectern". Relays to loopback and multicast peers are refused unless
# --allow-loopback-peers (a single-machine test) is given.
set -euo pipefail

die() { echo "run.sh: $*" >&2; exit 2; }

users="" listen=127.0.0.1 port=3478 relay="" realm=lectern relay_ports=49160-49359 loopback=0 dir="" write_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --users) users=${2:?}; shift 2 ;;
    --listen) listen=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --relay) relay=${2:?}; shift 2 ;;
    --realm) realm=${2:?}; shift 2 ;;
    --relay-ports) relay_ports=${2:?}; shift 2 ;;
    --allow-loopback-peers) loopback=1; shift ;;
    --dir) dir=${2:?}; shift 2 ;;
    --write-only) write_only=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done
relay=${relay:-$listen}
addr_re='^[0-9A-Fa-f.:]+$'
[[ "$listen" =~ $addr_re ]] && [[ "$relay" =~ $addr_re ]] || die "--listen and --relay take IP addresses"
[[ "$port" =~ ^[0-9]+$ ]] || die "--port PORT"
[[ "$relay_ports" =~ ^[0-9]+-[0-9]+$ ]] || die "--relay-ports MIN-MAX"
token='^[A-Za-z0-9._~-]+$'
[[ "$realm" =~ $token ]] || die "--realm: letters, digits, '.', '_', '~' and '-'"
[ -n "$users" ] && [ -r "$users" ] || die "--users FILE is required and must be readable"

user_lines="" line_no=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  line=${line%%#*}
  read -r name password extra <<<"$line" || true
  [ -n "${name:-}" ] || continue
  [ -z "${extra:-}" ] && [ -n "${password:-}" ] || die "$users:$line_no: want NAME PASSWORD"
  [[ "$name" =~ $token ]] && [[ "$password" =~ $token ]] \
    || die "$users:$line_no: names and passwords are letters, digits, '.', '_', '~' and '-'"
  user_lines+="user=$name:0x$(printf '%s:%s:%s' "$name" "$realm" "$password" | md5sum | cut -c1-32)"$'\n'
done <"$users"
[ -n "$user_lines" ] || die "$users names no user"

if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/lectern-coturn.XXXXXX")
fi
mkdir -p "$dir"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)
umask 077

{
  echo "listening-ip=$listen"
  echo "listening-port=$port"
  echo "relay-ip=$relay"
  echo "min-port=${relay_ports%-*}"
  echo "max-port=${relay_ports#*-}"
  echo "realm=$realm"
  echo "lt-cred-mech"
  echo "fingerprint"
  printf '%s' "$user_lines"
  echo "userdb=$dir/turndb"
  echo "pidfile=$dir/turnserver.pid"
  echo "log-file=stdout"
  echo "simple-log"
  echo "no-cli"
  echo "no-tls"
  echo "no-dtls"
  echo "no-multicast-peers"
  echo "no-software-attribute"
  [ "$loopback" = 1 ] && echo "allow-loopback-peers"
} >"$dir/turnserver.conf"

if [ "$write_only" = 1 ]; then
  echo "$dir"
  exit 0
fi
echo "run.sh: TURN on $listen:$port (relay $relay), folder $dir" >&2
turn_bin=$(PATH="$PATH:/usr/sbin:/sbin" command -v turnserver) || die "coturn is missing; run tools/install-deps.sh"
exec "$turn_bin" -c "$dir/turnserver.conf"
