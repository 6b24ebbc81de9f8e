#!/usr/bin/env bash
# The container's entrypoint: starts Debian's Chromium headless with its DevTools endpoint on
# 127.0.0.1:9222 only, waits until it answers, then becomes brovikd (exec), listening on every
# address of the container on $BROVIK_PORT. It refuses to start without a token: brovikd is
# never reachable from outside the container without -token-file.
#
# Settings (environment):
#   BROVIK_TOKEN_FILE      the token, one line (default /run/secrets/brovik/token, a mounted
#                          secret); missing, unreadable or empty: the entrypoint exits 1
#   BROVIK_PORT            brovikd's port (default 8989)
#   BROVIK_INSTANCE        this pod's stable address, echoed in X-Brovik-Instance and trusted
#                          as a Host name (default none)
#   BROVIK_ALLOW_HOSTS     more Host names, comma-separated: a load balancer's (default none)
#   BROVIK_PROFILE         Chromium's profile directory (default /data/profile)
#   BROVIK_DRAIN_TIMEOUT   seconds SIGTERM lets in-flight commands end (default 25)
#   BROVIK_BROWSER_WAIT    seconds to wait for Chromium's DevTools endpoint (default 60)
#   BROVIK_CHROMIUM_SANDBOX  "off" (default) runs Chromium with --no-sandbox, "on" without it
#   BROVIK_CHROMIUM_FLAGS  more Chromium flags, split on spaces
#   BROVIKD, CHROMIUM      the programs (default /usr/local/bin/brovikd, chromium)
# Arguments are passed on to brovikd after the flags above.
set -euo pipefail

brovikd=${BROVIKD:-/usr/local/bin/brovikd}
chromium=${CHROMIUM:-chromium}
token_file=${BROVIK_TOKEN_FILE:-/run/secrets/brovik/token}
port=${BROVIK_PORT:-8989}
profile=${BROVIK_PROFILE:-/data/profile}
drain_timeout=${BROVIK_DRAIN_TIMEOUT:-25}
browser_wait=${BROVIK_BROWSER_WAIT:-60}
devtools_port=9222

fail() {
  echo "brovik-entrypoint: $*" >&2
  exit 1
}

# No token, no open port: checked before anything starts.
[ -f "$token_file" ] || fail "no token file at $token_file (mount the secret, or set BROVIK_TOKEN_FILE); refusing to listen without one"
[ -r "$token_file" ] || fail "cannot read the token file $token_file; refusing to listen without a token"
[ -n "$(tr -d '[:space:]' <"$token_file")" ] || fail "the token file $token_file is empty; refusing to listen without a token"
case "$port" in
  '' | *[!0-9]*) fail "BROVIK_PORT must be a port number, not \"$port\"" ;;
esac

mkdir -p "$profile"
# A profile kept from an earlier run of this container (a volume survives a restart) still has
# the old browser's lock: Chromium would refuse it.
rm -f "$profile/SingletonLock" "$profile/SingletonSocket" "$profile/SingletonCookie"

chromium_flags=(--headless=new --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --disable-default-apps
  --remote-debugging-address=127.0.0.1 --remote-debugging-port="$devtools_port"
  --user-data-dir="$profile")
# Chromium's sandbox needs user namespaces, which a container under the runtime's default
# seccomp profile does not get; the container is then the boundary.
[ "${BROVIK_CHROMIUM_SANDBOX:-off}" = on ] || chromium_flags+=(--no-sandbox)
# shellcheck disable=SC2206  # split on spaces on purpose
[ -z "${BROVIK_CHROMIUM_FLAGS:-}" ] || chromium_flags+=($BROVIK_CHROMIUM_FLAGS)

"$chromium" "${chromium_flags[@]}" about:blank &
chromium_pid=$!

for ((tries = browser_wait * 10; ; tries--)); do
  curl -fsS --max-time 1 -o /dev/null "http://127.0.0.1:$devtools_port/json/version" 2>/dev/null && break
  kill -0 "$chromium_pid" 2>/dev/null || fail "Chromium exited before its DevTools endpoint answered"
  [ "$tries" -gt 0 ] || fail "Chromium's DevTools endpoint did not answer within $browser_wait seconds"
  sleep 0.1
done

# Only a DevTools port this user listens on is taken for the browser.
flags=(-listen "" -port "$port" -token-file "$token_file" -on-browser-loss exit
  -drain-timeout "$drain_timeout" -browser-owner "$(id -u)")
[ -z "${BROVIK_INSTANCE:-}" ] || flags+=(-instance "$BROVIK_INSTANCE")
[ -z "${BROVIK_ALLOW_HOSTS:-}" ] || flags+=(-allow-hosts "$BROVIK_ALLOW_HOSTS")
# Chromium stays this process's child: when brovikd ends, the container (and the browser) ends.
exec "$brovikd" "${flags[@]}" "$@"
