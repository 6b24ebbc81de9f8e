#!/usr/bin/env bash
# Asks the brovikd of this container for a route (default /health) with the container's token;
# exits 0 on a 2xx reply. The health check of the image and the probes of the Kubernetes pod
# use it: every route on a TCP listener needs the token, and an HTTP probe cannot read a secret.
#
# usage: brovik-probe [PATH]    (BROVIK_TOKEN_FILE and BROVIK_PORT as for the entrypoint)
set -euo pipefail
token_file=${BROVIK_TOKEN_FILE:-/run/secrets/brovik/token}
token=
read -r token <"$token_file" || [ -n "$token" ]  # the first line, without surrounding blanks
# The header comes from standard input, so the token is not on a command line others can read.
printf 'Authorization: Bearer %s\n' "$token" |
  exec curl -fsS --max-time "${BROVIK_PROBE_TIMEOUT:-3}" -o /dev/null -H @- \
    "http://127.0.0.1:${BROVIK_PORT:-8989}${1:-/health}"
