# The network lab: hosts in network namespaces of their own, joined through a vde2 hub, with
# delay and jitter from a wirefilter on each host's link and loss, one-way loss and outages from
# nftables rules inside each host's namespace. Nothing leaves the namespaces.
#
# Source it from bash (it needs root), then:
#   netlab_up teacher student ...     one namespace per name; the first is on the hub itself
#   netlab_exec student CMD...        run a command inside a host's namespace
#   netlab_spawn student CMD...       the same in the background; the lab stops it at the end
#   netlab_addr student               the host's address (10.77.0.N)
#   netlab_delay student 40+10        each way on the host's link, changeable during a run
#   netlab_loss student 5 [in|out]    random loss in percent, both directions unless one is named
#   netlab_block student [in|out]     drop everything (an outage while it lasts)
#   netlab_block_udp student          drop UDP only (TCP keeps working) until netlab_unblock_udp
#   netlab_syn student first|all|""   lose each connection's first request, or every request
#   netlab_clear student              no loss and no outage (the delay and a UDP block stay)
#   netlab_down                       stops every process and removes every namespace it made
# netlab_up installs netlab_down as the EXIT trap (and on INT and TERM), so a failing script
# leaves nothing behind. Names are unique per run: NETLAB_ID defaults to "nl" and the pid.

NETLAB_ID=${NETLAB_ID:-nl$$}
NETLAB_DIR=""
NETLAB_HOSTS=()
NETLAB_PIDS=()

netlab_ns() { echo "${NETLAB_ID}-$1"; }

netlab_index() {
    local i
    for i in "${!NETLAB_HOSTS[@]}"; do
        [ "${NETLAB_HOSTS[$i]}" = "$1" ] && { echo "$i"; return 0; }
    done
    echo "netlab: no host $1" >&2
    return 1
}

netlab_addr() {
    local i
    i=$(netlab_index "$1") || return 1
    echo "10.77.0.$((i + 1))"
}

netlab_exec() {
    local host=$1
    shift
    ip netns exec "$(netlab_ns "$host")" "$@"
}

netlab_spawn() {
    local host=$1
    shift
    ip netns exec "$(netlab_ns "$host")" "$@" &
    NETLAB_PIDS+=($!)
}

# Changes a host's wirefilter through its command input (the first host sits on the hub and
# has none: impair the other side's link).
netlab_delay() {
    local i
    i=$(netlab_index "$1") || return 1
    [ "$i" -gt 0 ] || { echo "netlab: $1 is on the hub; impair the other side's link" >&2; return 1; }
    printf "delay %s\n" "$2" >"$NETLAB_DIR/wf-$1.in"
}

# One table per host, rebuilt from scratch by every change, so that rules never pile up; a
# host's UDP block stays under every other change.
declare -A NETLAB_UDP_BLOCKED=()
declare -A NETLAB_SYN=()
netlab_rules() {
    local host=$1 inRule=$2 outRule=$3
    local dev udp="" syn=""
    dev=$(netlab_dev "$host")
    [ -n "${NETLAB_UDP_BLOCKED[$host]:-}" ] && udp="meta l4proto udp drop"
    # A connection request is a SYN without ACK; a connection's first one is lost when its source
    # port is not yet in the set, which the loss puts it into.
    case ${NETLAB_SYN[$host]:-} in
    first) syn="tcp flags & (syn | ack) == syn tcp sport != @synseen add @synseen { tcp sport } drop" ;;
    all) syn="tcp flags & (syn | ack) == syn drop" ;;
    esac
    netlab_exec "$host" nft -f - <<EOF
table inet netlab
delete table inet netlab
table inet netlab {
    set synseen { type inet_service; size 65535; flags dynamic,timeout; timeout 60s; }
    chain in {
        type filter hook input priority 0; policy accept;
        ${udp:+iifname "$dev" $udp}
        ${inRule:+iifname "$dev" $inRule}
    }
    chain out {
        type filter hook output priority 0; policy accept;
        ${udp:+oifname "$dev" $udp}
        ${syn:+oifname "$dev" $syn}
        ${outRule:+oifname "$dev" $outRule}
    }
}
EOF
}

netlab_dev() { echo "${NETLAB_ID}$(netlab_index "$1")"; }

netlab_loss() {
    local host=$1 pct=$2 dir=${3:-both}
    local rule="numgen random mod 100 < $pct drop"
    case $dir in
    in) netlab_rules "$host" "$rule" "" ;;
    out) netlab_rules "$host" "" "$rule" ;;
    *) netlab_rules "$host" "$rule" "$rule" ;;
    esac
}

netlab_block() {
    local host=$1 dir=${2:-both}
    case $dir in
    in) netlab_rules "$host" drop "" ;;
    out) netlab_rules "$host" "" drop ;;
    *) netlab_rules "$host" drop drop ;;
    esac
}

netlab_block_udp() {
    NETLAB_UDP_BLOCKED[$1]=1
    netlab_rules "$1" "" ""
}

# No loss and no block; a UDP block stays (netlab_unblock_udp lifts it).
netlab_clear() { netlab_rules "$1" "" ""; }

# The host's connection requests: "first" loses each connection's first one (the kernel sends it
# again after 1 s), "all" loses every one (connections made before stay up), "" none.
netlab_syn() {
    NETLAB_SYN[$1]=$2
    netlab_rules "$1" "" ""
}

netlab_unblock_udp() {
    unset "NETLAB_UDP_BLOCKED[$1]"
    netlab_rules "$1" "" ""
}

netlab_up() {
    [ "$(id -u)" -eq 0 ] || { echo "netlab: needs root (network namespaces)" >&2; return 1; }
    local tool
    for tool in vde_switch wirefilter nft ip; do
        command -v "$tool" >/dev/null || { echo "netlab: $tool is missing; run tools/install-deps.sh" >&2; return 1; }
    done
    trap netlab_down EXIT
    trap 'netlab_down; exit 130' INT TERM
    NETLAB_DIR=$(mktemp -d "/tmp/${NETLAB_ID}.XXXXXX")
    NETLAB_HOSTS=("$@")
    local i host ns dev
    for i in "${!NETLAB_HOSTS[@]}"; do
        host=${NETLAB_HOSTS[$i]}
        ns=$(netlab_ns "$host")
        dev="${NETLAB_ID}$i"
        ip netns add "$ns" || return 1
        ip -n "$ns" link set lo up
        if [ "$i" -eq 0 ]; then
            # The hub's own tap is the first host's interface.
            ip netns exec "$ns" vde_switch --hub --tap "$dev" --sock "$NETLAB_DIR/hub" \
                --mgmt "$NETLAB_DIR/hub.mgmt" --daemon --pidfile "$NETLAB_DIR/hub.pid" >/dev/null || return 1
            netlab_wait_file "$NETLAB_DIR/hub.pid" || return 1
            NETLAB_PIDS+=("$(cat "$NETLAB_DIR/hub.pid")")
        else
            # wirefilter reads commands from its standard input too: a sleep that never writes
            # keeps it open, where /dev/null would end it.
            mkfifo "$NETLAB_DIR/wf-$host.in"
            sleep infinity >"$NETLAB_DIR/wf-$host.in" &
            NETLAB_PIDS+=($!)
            ip netns exec "$ns" wirefilter -v "$NETLAB_DIR/hub:tap://$dev" \
                <"$NETLAB_DIR/wf-$host.in" >/dev/null 2>&1 &
            NETLAB_PIDS+=($!)
        fi
        netlab_wait_link "$ns" "$dev" || return 1
        ip -n "$ns" addr add "10.77.0.$((i + 1))/24" dev "$dev"
        ip -n "$ns" link set "$dev" up
        netlab_clear "$host"
    done
    # Every host answers every other before the lab counts as up.
    for i in "${!NETLAB_HOSTS[@]}"; do
        [ "$i" -eq 0 ] && continue
        netlab_exec "${NETLAB_HOSTS[$i]}" ping -c 1 -W 5 10.77.0.1 >/dev/null \
            || { echo "netlab: ${NETLAB_HOSTS[$i]} cannot reach ${NETLAB_HOSTS[0]}" >&2; return 1; }
    done
}

netlab_wait_file() {
    local n
    for n in $(seq 100); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    echo "netlab: $1 did not appear" >&2
    return 1
}

netlab_wait_link() {
    local n
    for n in $(seq 100); do
        ip -n "$1" link show "$2" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "netlab: no interface $2 in $1" >&2
    return 1
}

netlab_down() {
    # Runs as the EXIT trap of scripts under set -e, where any failing command would end it
    # half done: every step tolerates what is already gone.
    local pid ns host
    # Processes started into a namespace, then anything else still running in one of ours.
    for pid in "${NETLAB_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for host in "${NETLAB_HOSTS[@]}"; do
        ns=$(netlab_ns "$host")
        for pid in $(ip netns pids "$ns" 2>/dev/null || true); do
            kill -TERM "$pid" 2>/dev/null || true
        done
    done
    sleep 0.3
    for host in "${NETLAB_HOSTS[@]}"; do
        ns=$(netlab_ns "$host")
        for pid in $(ip netns pids "$ns" 2>/dev/null || true); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
    for pid in "${NETLAB_PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$NETLAB_DIR" ]; then rm -rf "$NETLAB_DIR"; fi
    NETLAB_HOSTS=()
    NETLAB_PIDS=()
    NETLAB_DIR=""
    NETLAB_UDP_BLOCKED=()
    NETLAB_SYN=()
    trap - EXIT INT TERM
}
