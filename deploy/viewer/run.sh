#!/usr/bin/env bash
# Writes the class viewer's web server configuration into its own folder and runs nginx on it
# in the foreground (no root needed, nothing under /var). Ctrl-C or SIGTERM stops it.
#
#   run.sh [--listen ADDR:PORT] [--janus ADDR:PORT] [--tls] [--name HOST]... [--cert FILE --key FILE]
#          [--web DIR] [--dir DIR] [--write-only]
#
# One origin serves the page (web/), its two libraries (Debian's janus.js and adapter.js) and the
# media server's WebSocket, proxied to --janus (default 127.0.0.1:8188). --listen defaults to
# 127.0.0.1:8090. Served beyond loopback, the server speaks only TLS; --tls turns it on for a
# loopback address too. Without --cert and --key the script makes a self-signed certificate for
# the listen address and each --name, and prints the one flag that makes Chromium accept exactly
# that certificate (its public key's hash, also in DIR/spki.txt). --dir defaults to a new
# temporary folder. --write-only writes the configuration, prints its folder and stops.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "run.sh: $*" >&2; exit 2; }

listen=127.0.0.1:8090 janus=127.0.0.1:8188 tls=0 cert="" key="" web="$here/../../web" dir="" write_only=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --listen) listen=${2:?}; shift 2 ;;
    --janus) janus=${2:?}; shift 2 ;;
    --tls) tls=1; shift ;;
    --name) names+=("${2:?}"); shift 2 ;;
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --web) web=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --write-only) write_only=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

# An address, not a name: nginx would resolve a name once, at start.
addr_re='^(\[[0-9A-Fa-f:.]+\]|[0-9.]+|localhost):[0-9]+$'
[[ "$listen" =~ $addr_re ]] || die "--listen ADDR:PORT (an IP address)"
[[ "$janus" =~ $addr_re ]] || die "--janus ADDR:PORT (an IP address)"
for n in "${names[@]}"; do
  [[ "$n" =~ ^[0-9A-Za-z.:-]+$ ]] || die "--name takes a host name or an address: $n"
done
{ [ -z "$cert" ] && [ -z "$key" ]; } || { [ -r "$cert" ] && [ -r "$key" ]; } \
  || die "--cert and --key go together and must be readable"
[ -n "$cert" ] && tls=1

host=${listen%:*}
host=${host#[}
host=${host%]}
case "$host" in
  127.*|::1|localhost) ;;
  # The pin and the token cross the network: never in clear text.
  *) tls=1 ;;
esac

web=$(cd "$web" && pwd)
[ -r "$web/index.html" ] && [ -r "$web/viewer.js" ] || die "no page in $web"
janus_js=/usr/share/javascript/janus-gateway/janus.js
adapter_js=/usr/share/javascript/webrtc-adapter/adapter.js
[ -r "$janus_js" ] && [ -r "$adapter_js" ] \
  || die "libjs-janus-gateway or libjs-webrtc-adapter is missing; run tools/install-deps.sh"

if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/lectern-viewer.XXXXXX")
fi
mkdir -p "$dir/tmp"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)

tls_lines="" listen_tls=""
if [ "$tls" = 1 ]; then
  if [ -z "$cert" ]; then
    cert=$dir/cert.pem key=$dir/key.pem
    san=""
    for n in "$host" "${names[@]}"; do
      if [[ "$n" =~ ^[0-9.]+$ ]] || [[ "$n" == *:* ]]; then san+=",IP:$n"; else san+=",DNS:$n"; fi
    done
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
      -subj "/CN=Lectern class viewer" -addext "subjectAltName=${san#,}" \
      -keyout "$key" -out "$cert" 2>/dev/null || die "openssl could not make a certificate"
    chmod 600 "$key"
  fi
  spki=$(openssl x509 -in "$cert" -pubkey -noout | openssl pkey -pubin -outform der \
    | openssl dgst -sha256 -binary | base64)
  printf '%s\n' "$spki" >"$dir/spki.txt"
  listen_tls=" ssl"
  tls_lines="        ssl_certificate $cert;
        ssl_certificate_key $key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache shared:viewer:1m;"
fi

# The substituted values were checked above to hold none of awk's or nginx's special characters.
export DIR="$dir" LISTEN="$listen" LISTEN_TLS="$listen_tls" TLS_LINES="$tls_lines" WEB="$web" \
  JANUS="$janus" JANUS_JS="$janus_js" ADAPTER_JS="$adapter_js"
awk '{
  while (match($0, /@[A-Z_]+@/)) {
    name = substr($0, RSTART + 1, RLENGTH - 2)
    $0 = substr($0, 1, RSTART - 1) ENVIRON[name] substr($0, RSTART + RLENGTH)
  }
  print
}' "$here/viewer.conf.in" >"$dir/nginx.conf"
chmod 600 "$dir/nginx.conf"

if [ "$write_only" = 1 ]; then
  echo "$dir"
  exit 0
fi
scheme=http
[ "$tls" = 1 ] && scheme=https
echo "run.sh: viewer on $scheme://$listen/?room=ROOM&pin=PIN#token=TOKEN, folder $dir" >&2
if [ "$tls" = 1 ] && [ "$cert" = "$dir/cert.pem" ]; then
  echo "run.sh: a self-signed certificate for $host${names[*]:+ ${names[*]}}; Chromium accepts it with --ignore-certificate-errors-spki-list=$spki" >&2
fi
# A user's PATH often lacks /usr/sbin, where Debian puts nginx.
nginx_bin=$(PATH="$PATH:/usr/sbin:/sbin" command -v nginx) || die "nginx is missing; run tools/install-deps.sh"
exec "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf"
