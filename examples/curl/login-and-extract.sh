#!/usr/bin/env bash
# Signs in on the example site through brovikd, reads the orders table and saves a screenshot,
# with nothing but bash and curl: the replies are read by plain text matching, which is enough
# for the simple values this site has.
#
# usage: login-and-extract.sh <daemon-url> <site-url> <output-dir>
#   e.g. login-and-extract.sh http://127.0.0.1:8989 http://127.0.0.1:8765 /tmp/out
#
# Prints each order as a line of tab-separated cells and writes <output-dir>/summary.png.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <daemon-url> <site-url> <output-dir>" >&2
  exit 2
fi
daemon=${1%/}
site=${2%/}
out_dir=$3
# Where the daemon writes the screenshot on its own host; it is fetched from there with
# GET /download, so the daemon may run as another user or on another machine.
daemon_shot=/tmp/brovik-example-summary.png

fail() {
  echo "login-and-extract: $*" >&2
  exit 1
}

# A JSON string literal of $1 (backslashes and quotes escaped; the values here have no control
# characters).
json_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

# Runs one action: run_action <action> [<key> <value>]...; sets $reply to the reply's body and
# fails with the daemon's error when the action did not succeed.
run_action() {
  local action=$1 params="" separator=""
  shift
  while [ $# -ge 2 ]; do
    params+="$separator$(json_string "$1"):$(json_string "$2")"
    separator=,
    shift 2
  done
  reply=$(curl -sS --max-time 60 -H 'Content-Type: application/json' \
    -d "{\"action\":\"$action\",\"params\":{$params}}" "$daemon/command") ||
    fail "$action: no reply from $daemon"
  case $reply in
    '{"success":true'*) ;;
    *'"error":"'*)
      local error=${reply#*\"error\":\"}
      fail "$action: ${error%\"\}}"
      ;;
    *) fail "$action: unexpected reply: $reply" ;;
  esac
}

# The `data` string of the last reply.
data_string() {
  local data=${reply#*\"data\":\"}
  printf '%s' "${data%%\"*}"
}

mkdir -p "$out_dir"
run_action open-tab
tab=$(data_string)
# Closes the tab on every exit; a failed close after a good run fails the run.
close_tab() {
  local status=$?
  trap - EXIT
  (run_action close-tab tab "$tab") || status=1
  exit "$status"
}
trap close_tab EXIT

run_action load-url tab "$tab" url "$site/login.html" timeout 10
run_action fill-form tab "$tab" selector "input[name=username]" value ada
run_action fill-form tab "$tab" selector "input[name=password]" value secret
run_action click-element tab "$tab" selector "#sign-in"

# The greeting exists only on the welcome page, so finding it waits for that page.
run_action get-element tab "$tab" selector "#greeting" selection-timeout 10
run_action extract-text tab "$tab" selector "#greeting"
greeting=${reply#*\"text\":\"}
greeting=${greeting%%\"*}
[ "$greeting" = "Signed in as ada" ] ||
  fail "the welcome page says \"$greeting\", not \"Signed in as ada\""

# {"headers":[...],"rows":[["1001","Lamp","25.00"],...],"data":[...],"count":3}
run_action extract-table tab "$tab" selector "#orders" include-headers true
rows=${reply#*\"rows\":\[}
rows=${rows%%\]\],*}
[ "$rows" != "$reply" ] || fail "extract-table: no rows in $reply"
rows=${rows//\],\[/$'\n'}
while IFS= read -r row; do
  row=${row#[}
  row=${row#\"}
  row=${row%\"}
  printf '%s\n' "${row//\",\"/$'\t'}"
done <<<"$rows"

run_action screenshot-element tab "$tab" selector "#summary" output "$daemon_shot"
curl -sS -f --max-time 60 -o "$out_dir/summary.png" --get --data-urlencode "path=$daemon_shot" \
  "$daemon/download" || fail "download $daemon_shot failed"
