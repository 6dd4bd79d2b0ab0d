#!/usr/bin/env bash
# A Kerberos realm and a directory server for the domain login tests, in a
# network namespace of their own (as root; without root nothing starts and
# the tests skip):
#
#   bash scripts/domain-test-servers.sh start DIR   set up and start, wait until both answer
#   bash scripts/domain-test-servers.sh stop DIR    stop both and the namespace, remove DIR
#
# The namespace (held open by a sleeping process, its id in DIR/netns.pid)
# has loop-back up and one end of a veth pair with 10.78.0.1/24. In it run an
# MIT Kerberos KDC for the realm TESKAL.TEST on port 88 (principals demo and
# ldap/10.78.0.1, the directory's key in DIR/ldap.keytab) and slapd on
# ldap://10.78.0.1:389/ taking SASL GSSAPI binds (no database: the bind is
# all the tests need). Left in DIR for the tests:
#   krb5.conf          the realm with its KDC, for clients (KRB5_CONFIG)
#   krb5-nokdc.conf    the same realm whose KDC port nobody listens on
#   krb5-noldap.conf   the same realm whose KDC host (127.0.0.1) runs no directory
#   krb5-stall.conf    the same realm whose KDC host is 127.0.0.3, where a test
#                      may listen on port 389 itself (principal ldap/127.0.0.3)
#   ccache             a ticket of demo@TESKAL.TEST (KRB5CCNAME=FILE:DIR/ccache)
#   ccache-tgt         another one, only ever used with krb5-nokdc.conf
#   ccache-expired     a ticket of demo that has expired
#   netns.pid          the process holding the namespace (join /proc/PID/ns/net)
set -euo pipefail

export PATH="$PATH:/usr/sbin:/sbin"

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

realm=TESKAL.TEST
address=10.78.0.1
stall_address=127.0.0.3

# Runs a program in the namespace. nsenter execs it, so a background job
# started with it has the program's own process id (a shell function would
# add a subshell that a stop would leave the program behind).
in_ns() {
  nsenter --net="/proc/$(cat "$dir/netns.pid")/ns/net" "$@"
}

# True while process $1 runs (a process that has ended but is not yet
# reaped by its new parent counts as ended).
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops the process whose id the file $1 holds (TERM, then KILL after 5 s)
# and removes the file.
stop_pid_file() {
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  if [ -n "$pid" ] && running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do running "$pid" || break; sleep 0.05; done
    if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$1"
}

stop_all() {
  stop_pid_file "$dir/slapd.pid"
  stop_pid_file "$dir/kdc.pid"
  stop_pid_file "$dir/netns.pid"
}

case "$cmd" in
  stop)
    stop_all
    rm -rf "$dir"
    exit 0
    ;;
  start) ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" != 0 ]; then
  # The tests skip themselves without root as well.
  echo "domain test servers: not started, they need root (a network namespace)"
  exit 0
fi
for program in unshare nsenter ip krb5kdc kdb5_util kadmin.local kinit klist slapd ldapwhoami; do
  if ! command -v "$program" >/dev/null; then
    echo "domain test servers: $program is missing (bash scripts/install-deps.sh)" >&2
    exit 1
  fi
done

# A fresh start: whatever an earlier run left goes first.
if [ -d "$dir" ]; then stop_all; rm -rf "$dir"; fi
mkdir -p "$dir"
chmod 700 "$dir"
# Whatever fails on the way stops what was started.
ready=0
trap '[ "$ready" = 1 ] || stop_all' EXIT

# The namespace.
unshare -n sh -c "ip link set lo up && ip link add v0 type veth peer name v1 &&
  ip addr add $address/24 dev v0 && ip link set v0 up && ip link set v1 up &&
  touch '$dir/netns-ready' && exec sleep 1000000" </dev/null >/dev/null 2>"$dir/netns.log" &
echo $! >"$dir/netns.pid"
for _ in $(seq 100); do [ -f "$dir/netns-ready" ] && break; sleep 0.05; done
[ -f "$dir/netns-ready" ] || { echo "domain test servers: no namespace: $(cat "$dir/netns.log")" >&2; exit 1; }

write_client_config() { # file kdc
  cat >"$1" <<EOF
[libdefaults]
	default_realm = $realm
	dns_lookup_kdc = false
	dns_lookup_realm = false
	dns_canonicalize_hostname = false
	rdns = false
	udp_preference_limit = 1
	kdc_timeout = 1000
	max_retries = 1
[realms]
	$realm = {
		kdc = $2
	}
EOF
}
write_client_config "$dir/krb5.conf" "$address:88"
write_client_config "$dir/krb5-nokdc.conf" "$address:8888"
write_client_config "$dir/krb5-noldap.conf" "127.0.0.1:88"
write_client_config "$dir/krb5-stall.conf" "$stall_address:88"

cat >"$dir/kdc.conf" <<EOF
[kdcdefaults]
	kdc_ports = 88
	kdc_tcp_ports = 88
[realms]
	$realm = {
		database_name = $dir/principal
		key_stash_file = $dir/stash
		acl_file = $dir/kadm5.acl
		max_life = 1h
		max_renewable_life = 0
		supported_enctypes = aes256-cts-hmac-sha1-96:normal
	}
[logging]
	kdc = FILE:$dir/kdc.log
EOF
: >"$dir/kadm5.acl"
export KRB5_CONFIG="$dir/krb5.conf" KRB5_KDC_PROFILE="$dir/kdc.conf"

{
  kdb5_util create -s -r "$realm" -P "test-master-$$-$RANDOM"
  kadmin.local -r "$realm" -q "addprinc -randkey demo"
  kadmin.local -r "$realm" -q "addprinc -randkey ldap/$address"
  kadmin.local -r "$realm" -q "ktadd -k $dir/demo.keytab demo"
  kadmin.local -r "$realm" -q "ktadd -k $dir/ldap.keytab ldap/$address"
  # A directory host that the tests play themselves (one that never answers).
  kadmin.local -r "$realm" -q "addprinc -randkey ldap/$stall_address"
} >"$dir/kdb5.log" 2>&1

netns=/proc/$(cat "$dir/netns.pid")/ns/net
nsenter --net="$netns" krb5kdc -n -P "$dir/kdc.pid.unused" </dev/null >>"$dir/kdc.log" 2>&1 &
echo $! >"$dir/kdc.pid"

cat >"$dir/slapd.conf" <<EOF
pidfile $dir/slapd.run.pid
argsfile $dir/slapd.args
sasl-host $address
sasl-realm $realm
EOF
KRB5_KTNAME="FILE:$dir/ldap.keytab" nsenter --net="$netns" \
  slapd -f "$dir/slapd.conf" -h "ldap://$address:389/" -d 0 </dev/null >"$dir/slapd.log" 2>&1 &
echo $! >"$dir/slapd.pid"

# Tickets: the expired one first, so that it has run out by the time the
# others are there.
export KRB5CCNAME="FILE:$dir/ccache-expired"
for _ in $(seq 100); do
  in_ns kinit -l 1s -k -t "$dir/demo.keytab" "demo@$realm" >>"$dir/kinit.log" 2>&1 && break
  sleep 0.05
done
in_ns kinit -k -t "$dir/demo.keytab" -c "FILE:$dir/ccache" "demo@$realm" >>"$dir/kinit.log" 2>&1
in_ns kinit -k -t "$dir/demo.keytab" -c "FILE:$dir/ccache-tgt" "demo@$realm" >>"$dir/kinit.log" 2>&1

# The directory answers a GSSAPI bind with the good ticket.
ok=0
for _ in $(seq 100); do
  if KRB5CCNAME="FILE:$dir/ccache" in_ns ldapwhoami -N -Q -Y GSSAPI -H "ldap://$address:389/" \
    -o nettimeout=2 >"$dir/whoami.txt" 2>>"$dir/whoami.log"; then
    ok=1
    break
  fi
  sleep 0.05
done
if [ "$ok" != 1 ]; then
  echo "domain test servers: slapd did not take a GSSAPI bind:" >&2
  tail -n 20 "$dir/whoami.log" "$dir/slapd.log" "$dir/kdc.log" >&2
  exit 1
fi
# The short ticket has run out (klist -s fails for an expired cache).
for _ in $(seq 40); do
  KRB5CCNAME="FILE:$dir/ccache-expired" klist -s || break
  sleep 0.05
done
if KRB5CCNAME="FILE:$dir/ccache-expired" klist -s; then
  echo "domain test servers: the short ticket did not expire" >&2
  exit 1
fi
ready=1
echo "domain test servers ready in $dir: $(cat "$dir/whoami.txt")"
