#!/usr/bin/env bash
# Writes a Janus configuration into a folder of its own and runs Janus on it in the foreground
# (no root, nothing under /etc or /var). Ctrl-C or SIGTERM stops it.
#
#   run.sh secrets FILE          writes new random server secrets into FILE (mode 600)
#   run.sh origin --secrets FILE --media-iface IFACE [options]
#   run.sh edge   --secrets FILE --media-iface IFACE [options]
#
# The origin runs the VideoRoom plugin (teachers publish, students subscribe); an edge runs the
# VideoRoom and the Streaming plugin, and is fed by an origin (class-admin.py forward).
# Options:
#   --listen ADDR        address of the client API: WebSocket and HTTP (default 127.0.0.1)
#   --ws-port PORT       WebSocket API port (default 8188 origin, 8189 edge), ws://ADDR:PORT
#   --http-port PORT     HTTP API port (default 8088 origin, 8089 edge), http://ADDR:PORT/janus
#   --admin-port PORT    admin API port, always on 127.0.0.1 (default 7088 origin, 7089 edge)
#   --media-iface LIST   the only interfaces (or address prefixes) ICE gathers on, comma-separated;
#                        required: Janus gathers nothing on a loopback interface
#   --media-ip ADDR      the address Janus names as its own in the SDP (default: found by Janus)
#   --rtp-ports MIN-MAX  media port range (default 20000-20999 origin, 21000-21999 edge)
#   --stun HOST:PORT     STUN server Janus asks for its public address (default: none)
#   --turn HOST:PORT     TURN server Janus relays through itself (with --turn-user/--turn-password)
#   --nat-1-1 ADDR       public address a 1:1 NAT maps the media address to
#   --event-loops N      media threads shared by all handles (default 2; 0 = a thread per handle)
#   --dir DIR            the folder (default: a new temporary folder); rooms created permanent
#                        are kept in it and come back on the next start
#   --write-only         write the configuration, print the folder and stop
#
# FILE holds "api_secret=", "admin_secret=" and "room_admin_key=" lines (letters, digits, '-',
# '_'). Clients never need any of them: they present a per-user token (class-admin.py). The
# written configuration is readable by its owner only.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "run.sh: $*" >&2; exit 2; }

role=${1:-}
shift || true
secret_re='^[A-Za-z0-9_-]{16,128}$'

if [ "$role" = secrets ]; then
  file=${1:?run.sh secrets FILE}
  [ ! -e "$file" ] || die "$file exists; remove it first"
  umask 077
  gen() { head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '='; }
  { echo "api_secret=$(gen)"; echo "admin_secret=$(gen)"; echo "room_admin_key=$(gen)"; } >"$file"
  exit 0
fi
[ "$role" = origin ] || [ "$role" = edge ] || die "first argument: secrets, origin or edge"

secrets="" media_ip="" listen=127.0.0.1 ws_port="" http_port="" admin_port="" media_iface="" rtp_ports=""
stun="" turn="" turn_user="" turn_password="" nat11="" event_loops=2 dir="" write_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --secrets) secrets=${2:?}; shift 2 ;;
    --listen) listen=${2:?}; shift 2 ;;
    --ws-port) ws_port=${2:?}; shift 2 ;;
    --http-port) http_port=${2:?}; shift 2 ;;
    --admin-port) admin_port=${2:?}; shift 2 ;;
    --media-iface) media_iface=${2:?}; shift 2 ;;
    --media-ip) media_ip=${2:?}; shift 2 ;;
    --rtp-ports) rtp_ports=${2:?}; shift 2 ;;
    --stun) stun=${2:?}; shift 2 ;;
    --turn) turn=${2:?}; shift 2 ;;
    --turn-user) turn_user=${2:?}; shift 2 ;;
    --turn-password) turn_password=${2:?}; shift 2 ;;
    --nat-1-1) nat11=${2:?}; shift 2 ;;
    --event-loops) event_loops=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --write-only) write_only=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

if [ "$role" = origin ]; then
  ws_port=${ws_port:-8188} http_port=${http_port:-8088} admin_port=${admin_port:-7088}
  rtp_ports=${rtp_ports:-20000-20999}
else
  ws_port=${ws_port:-8189} http_port=${http_port:-8089} admin_port=${admin_port:-7089}
  rtp_ports=${rtp_ports:-21000-21999}
fi
addr_re='^[0-9A-Fa-f.:]+$'
hostport_re='^[A-Za-z0-9.-]+:[0-9]+$'
[[ "$listen" =~ $addr_re ]] || die "--listen takes an IP address"
for p in "$ws_port" "$http_port" "$admin_port" "$event_loops"; do
  [[ "$p" =~ ^[0-9]+$ ]] || die "ports and --event-loops are numbers"
done
[[ "$rtp_ports" =~ ^[0-9]+-[0-9]+$ ]] || die "--rtp-ports MIN-MAX"
[[ "$media_iface" =~ ^[A-Za-z0-9.:,_-]+$ ]] || die "--media-iface IFACE is required (Janus gathers no ICE candidates on loopback)"
[ -z "$stun" ] || [[ "$stun" =~ $hostport_re ]] || die "--stun HOST:PORT"
[ -z "$turn" ] || [[ "$turn" =~ $hostport_re ]] || die "--turn HOST:PORT"
[ -z "$nat11" ] || [[ "$nat11" =~ $addr_re ]] || die "--nat-1-1 takes an IP address"
[ -z "$media_ip" ] || [[ "$media_ip" =~ $addr_re ]] || die "--media-ip takes an IP address"
cred_re='^[A-Za-z0-9._~-]*$'
[[ "$turn_user" =~ $cred_re ]] && [[ "$turn_password" =~ $cred_re ]] \
  || die "TURN user and password are letters, digits, '.', '_', '~' and '-'"
[ -n "$secrets" ] && [ -r "$secrets" ] || die "--secrets FILE is required (run.sh secrets FILE makes one)"

api_secret="" admin_secret="" room_admin_key=""
while IFS='=' read -r key value || [ -n "$key" ]; do
  case "$key" in
    api_secret) api_secret=$value ;;
    admin_secret) admin_secret=$value ;;
    room_admin_key) room_admin_key=$value ;;
    ''|'#'*) ;;
    *) die "$secrets: unknown key $key" ;;
  esac
done <"$secrets"
for s in "$api_secret" "$admin_secret" "$room_admin_key"; do
  [[ "$s" =~ $secret_re ]] || die "$secrets: api_secret, admin_secret and room_admin_key: 16 to 128 letters, digits, '-', '_'"
done

lib=/usr/lib/x86_64-linux-gnu/janus
[ -d "$lib" ] || lib=$(dirname "$(dpkg -L janus 2>/dev/null | grep -m1 '/janus/plugins$' || echo /nonexistent/x)")
[ -r "$lib/plugins/libjanus_videoroom.so" ] || die "Janus is missing; run tools/install-deps.sh"

# Everything in a folder that is not on the keep list is named in its "disable" line: Janus loads
# every module it finds otherwise.
disable_all_but() {
  local folder=$1; shift
  local out="" f base
  for f in "$folder"/*.so; do
    [ -e "$f" ] || continue
    base=$(basename "$f")
    case " $* " in *" $base "*) ;; *) out+="${out:+,}$base" ;; esac
  done
  echo "$out"
}
keep_plugins="libjanus_videoroom.so"
[ "$role" = edge ] && keep_plugins+=" libjanus_streaming.so"

if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/lectern-janus-$role.XXXXXX")
fi
mkdir -p "$dir"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)
umask 077

iface_line=""
[ -z "$media_ip" ] || iface_line="	interface = \"$media_ip\""$'\n'
nat_lines=""
[ -z "$stun" ] || nat_lines+="	stun_server = \"${stun%:*}\""$'\n'"	stun_port = ${stun##*:}"$'\n'
[ -z "$nat11" ] || nat_lines+="	nat_1_1_mapping = \"$nat11\""$'\n'
if [ -n "$turn" ]; then
  nat_lines+="	turn_server = \"${turn%:*}\""$'\n'"	turn_port = ${turn##*:}"$'\n'"	turn_type = \"udp\""$'\n'
  nat_lines+="	turn_user = \"$turn_user\""$'\n'"	turn_pwd = \"$turn_password\""$'\n'
fi

cat >"$dir/janus.jcfg" <<CFG
general: {
	configs_folder = "$dir"
	plugins_folder = "$lib/plugins"
	transports_folder = "$lib/transports"
	events_folder = "$lib/events"
	loggers_folder = "$lib/loggers"
	debug_level = 4
	server_name = "lectern-$role"
${iface_line}	# Clients present a stored per-user token; the API secret is for the class-admin step only.
	api_secret = "$api_secret"
	token_auth = true
	admin_secret = "$admin_secret"
	session_timeout = 30
	event_loops = $event_loops
	hide_dependencies = true
	protected_folders = ["/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/sbin", "/sys", "/usr", "/var"]
}
certificates: {
}
media: {
	rtp_port_range = "$rtp_ports"
	# Retransmissions are served from a queue at least this long; Janus 1.1 keeps a handle's
	# queue only once the round trip it measures from the peer's receiver reports changes from
	# 0 (class-admin.py media shows each handle's queue).
	min_nack_queue = 500
}
nat: {
	nice_debug = false
	ignore_mdns = true
	ice_enforce_list = "$media_iface"
${nat_lines}}
plugins: {
	disable = "$(disable_all_but "$lib/plugins" $keep_plugins)"
}
transports: {
	disable = "$(disable_all_but "$lib/transports" libjanus_http.so libjanus_websockets.so)"
}
loggers: {
	disable = "$(disable_all_but "$lib/loggers")"
}
events: {
	broadcast = false
	disable = "$(disable_all_but "$lib/events")"
}
CFG

cat >"$dir/janus.transport.websockets.jcfg" <<CFG
general: {
	json = "compact"
	ws = true
	ws_port = $ws_port
	ws_ip = "$listen"
	wss = false
}
admin: {
	admin_ws = false
	admin_wss = false
}
CFG

cat >"$dir/janus.transport.http.jcfg" <<CFG
general: {
	json = "compact"
	base_path = "/janus"
	http = true
	port = $http_port
	ip = "$listen"
	https = false
}
admin: {
	admin_base_path = "/admin"
	admin_http = true
	admin_port = $admin_port
	admin_ip = "127.0.0.1"
	admin_https = false
}
cors: {
}
CFG

# Rooms created with "permanent": true are written into this file by Janus itself.
[ -e "$dir/janus.plugin.videoroom.jcfg" ] || cat >"$dir/janus.plugin.videoroom.jcfg" <<CFG
general: {
	admin_key = "$room_admin_key"
	lock_rtp_forward = true
}
CFG
sed -i "s|^\tadmin_key = .*|\tadmin_key = \"$room_admin_key\"|" "$dir/janus.plugin.videoroom.jcfg"

if [ "$role" = edge ]; then
  cat >"$dir/janus.plugin.streaming.jcfg" <<CFG
general: {
	admin_key = "$room_admin_key"
	rtp_port_range = "$rtp_ports"
}
CFG
fi
chmod 600 "$dir"/*.jcfg

# What class-admin.py needs to reach this server.
cat >"$dir/endpoint" <<CFG
role=$role
http=http://$listen:$http_port/janus
ws=ws://$listen:$ws_port
admin=http://127.0.0.1:$admin_port/admin
media=$media_ip
CFG

if [ "$write_only" = 1 ]; then
  echo "$dir"
  exit 0
fi
echo "run.sh: Janus $role, API ws://$listen:$ws_port and http://$listen:$http_port/janus, folder $dir" >&2
janus_bin=$(command -v janus || echo /usr/bin/janus)
exec "$janus_bin" -C "$dir/janus.jcfg" -F "$dir" --disable-colors
