#!/bin/bash
# Installs or re-installs kavrilon-relay as a system service; run as root from the folder that
# holds this script and kavrilon-relay-linux-<arch> (the set-up dialog uploads both).
#
#   install.sh <port> [--keep-token] [--cert FILE --key FILE]
#   install.sh --uninstall
#
# Every run makes a fresh token (the old one stops working, live sessions are cut by the
# restart) unless --keep-token is given. The key and the self-signed certificate are made once and
# kept; --cert/--key (or KAVRILON_RELAY_CERT / KAVRILON_RELAY_KEY) install given ones instead.
# Where systemd does not run (a container) the relay is started in the background as the service
# user, with a pid file under /run/kavrilon-relay, and only on ports from 1024 up.
# Prints TOKEN=, CERT_FINGERPRINT_SHA256= and PORT= lines and exits 0; on failure, a message on
# standard error and a non-zero status.
#
# For tests: KAVRILON_RELAY_ROOT prefixes every system path (/opt, /etc, the unit folder, /run),
# and KAVRILON_RELAY_USER names the service user (default kavrilon-relay).
set -euo pipefail
umask 022

fail() { echo "install.sh: $*" >&2; exit 1; }

root="${KAVRILON_RELAY_ROOT:-}"
user="${KAVRILON_RELAY_USER:-kavrilon-relay}"
opt="$root/opt/kavrilon-relay"
etc="$root/etc/kavrilon-relay"
units="$root/etc/systemd/system"
unit="$units/kavrilon-relay.service"
run="$root/run/kavrilon-relay"
pidfile="$run/kavrilon-relay.pid"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

[ "$(id -u)" -eq 0 ] || fail "must run as root"
case "$user" in ''|*[!a-z0-9_-]*) fail "bad user name: $user" ;; esac

systemd_running() { [ -d /run/systemd/system ] && [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ]; }

# Stops a relay this script started itself (no systemd), by the id in its pid file, if it is ours.
stop_background() {
    [ -f "$pidfile" ] || return 0
    local pid
    pid="$(cat "$pidfile" 2>/dev/null || true)"
    if [[ "$pid" =~ ^[0-9]+$ ]] && [ -r "/proc/$pid/cmdline" ] \
        && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- "$opt/kavrilon-relay"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

if [ "${1:-}" = "--uninstall" ]; then
    if systemd_running && [ -z "$root" ]; then
        systemctl disable --now kavrilon-relay.service >/dev/null 2>&1 || true
    fi
    stop_background
    rm -f "$unit"
    systemd_running && [ -z "$root" ] && systemctl daemon-reload || true
    rm -rf "$opt" "$etc" "$run"
    if id -u "$user" >/dev/null 2>&1; then userdel "$user" >/dev/null 2>&1 || true; fi
    echo "kavrilon-relay removed"
    exit 0
fi

port="${1:-}"
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || fail "usage: install.sh <port> [--keep-token]"
shift
keep_token=0
cert_in="${KAVRILON_RELAY_CERT:-}"
key_in="${KAVRILON_RELAY_KEY:-}"
while [ $# -gt 0 ]; do
    case "$1" in
        --keep-token) keep_token=1 ;;
        --cert) cert_in="${2:-}"; shift ;;
        --key) key_in="${2:-}"; shift ;;
        *) fail "unknown option $1" ;;
    esac
    shift
done
if [ -n "$cert_in$key_in" ] && { [ -z "$cert_in" ] || [ -z "$key_in" ]; }; then fail "give both --cert and --key"; fi

case "$(uname -m)" in
    x86_64|amd64) arch=amd64 ;;
    aarch64|arm64) arch=arm64 ;;
    *) fail "unsupported processor: $(uname -m)" ;;
esac
binary="$here/kavrilon-relay-linux-$arch"
[ -f "$binary" ] || fail "$binary is missing"
"$binary" --version >/dev/null || fail "$binary does not run on this server"

# Without systemd the relay is started here as the service user, without the capability a port
# below 1024 would need.
if { ! systemd_running || [ -n "$root" ]; } && [ "$port" -lt 1024 ]; then
    fail "without systemd the relay cannot listen on port $port: choose a port from 1024 up"
fi

# The service user: no shell, no home.
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$user" \
        || fail "could not create user $user"
fi
group="$(id -gn "$user")"

mkdir -p "$opt" "$etc" "$units" "$run"
chmod 0755 "$opt" "$units"
chown root:"$group" "$etc"
chmod 0750 "$etc"
# Replaced by rename: a running relay keeps its old file until it restarts.
install -m 0755 "$binary" "$opt/kavrilon-relay.new"
mv -f "$opt/kavrilon-relay.new" "$opt/kavrilon-relay"
relay="$opt/kavrilon-relay"

if [ -n "$cert_in" ]; then
    [ -f "$cert_in" ] && [ -f "$key_in" ] || fail "certificate or key file missing"
    install -m 0644 -o root -g root "$cert_in" "$etc/cert.pem"
    install -m 0640 -o root -g "$group" "$key_in" "$etc/key.pem"
elif [ ! -s "$etc/cert.pem" ] || [ ! -s "$etc/key.pem" ]; then
    "$relay" --make-certificate "$etc/cert.pem" "$etc/key.pem" || fail "could not make the certificate"
fi
chown root:root "$etc/cert.pem"
chmod 0644 "$etc/cert.pem"
chown root:"$group" "$etc/key.pem"
chmod 0640 "$etc/key.pem"
fingerprint="$("$relay" --fingerprint "$etc/cert.pem")" || fail "could not read the certificate"

if [ "$keep_token" -eq 0 ] || [ ! -s "$etc/token" ]; then
    token="$("$relay" --make-token)" || fail "could not make a token"
    ( umask 077; printf '%s\n' "$token" > "$etc/token.new" )
    chown root:"$group" "$etc/token.new"
    chmod 0640 "$etc/token.new"
    mv -f "$etc/token.new" "$etc/token"
fi
token="$(head -n 1 "$etc/token")"

if [ "$port" -lt 1024 ]; then
    caps="AmbientCapabilities=CAP_NET_BIND_SERVICE
CapabilityBoundingSet=CAP_NET_BIND_SERVICE"
else
    caps="CapabilityBoundingSet="
fi
cat > "$unit.new" <<UNIT
[Unit]
Description=Kavrilon relay (pairs remote-access connections)
After=network-online.target
Wants=network-online.target

[Service]
Type=simple
User=$user
Group=$group
ExecStart=$opt/kavrilon-relay --port $port --cert $etc/cert.pem --key $etc/key.pem --token-file $etc/token
Restart=on-failure
RestartSec=2
LimitNOFILE=8192
$caps
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectControlGroups=yes
RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
RestrictNamespaces=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
ReadOnlyPaths=$etc

[Install]
WantedBy=multi-user.target
UNIT
chmod 0644 "$unit.new"
mv -f "$unit.new" "$unit"

# Waits until the port takes connections (a started relay listens within a second).
wait_for_port() {
    for _ in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

if systemd_running && [ -z "$root" ]; then
    stop_background
    systemctl daemon-reload || fail "systemctl daemon-reload failed"
    systemctl enable kavrilon-relay.service >/dev/null 2>&1 || fail "could not enable the service"
    systemctl restart kavrilon-relay.service || fail "the service did not start: $(systemctl status --no-pager kavrilon-relay.service 2>&1 | tail -n 5)"
    echo "kavrilon-relay runs as the systemd service kavrilon-relay.service"
else
    # No systemd here (a container): the relay runs in the background as the service user.
    stop_background
    chown "$user:$group" "$run"
    log="$run/kavrilon-relay.log"
    : > "$log"
    chown "$user:$group" "$log"
    if command -v setpriv >/dev/null 2>&1; then
        setsid setpriv --reuid="$user" --regid="$group" --init-groups --no-new-privs \
            "$relay" --port "$port" --cert "$etc/cert.pem" --key "$etc/key.pem" --token-file "$etc/token" \
            >>"$log" 2>&1 </dev/null &
    else
        setsid runuser -u "$user" -- \
            "$relay" --port "$port" --cert "$etc/cert.pem" --key "$etc/key.pem" --token-file "$etc/token" \
            >>"$log" 2>&1 </dev/null &
    fi
    echo $! > "$pidfile"
    echo "systemd is not running here: kavrilon-relay started in the background (pid $(cat "$pidfile"), log $log)"
fi
wait_for_port || fail "the relay does not answer on port $port: $(tail -n 5 "$run/kavrilon-relay.log" 2>/dev/null || true)"

echo "Open TCP port $port in the server's firewall if it has one."
echo "TOKEN=$token"
echo "CERT_FINGERPRINT_SHA256=$fingerprint"
echo "PORT=$port"
