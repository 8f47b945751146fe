# Sourced by scripts/run-padsim and scripts/run-server: serves the example
# page (docs/example) on 127.0.0.1 with python3's http.server.
#
#   start_example_page PAGE_PORT SERVICE_PORT LOG
#
# starts the server in the background and waits until it listens (at most
# 20 s). Then example_page_pid is its process and example_page_url the
# page's URL, with "?service=" when the service is not on its default port
# 6613. When it cannot serve (python3 missing, the port taken), it says so
# on standard error with the reason from LOG, leaves example_page_pid empty
# and returns 1. The caller ends the server (kill -TERM).

example_page_pid=""
example_page_url=""

start_example_page() {
  local page_port=$1 service_port=$2 page_log=$3
  local page_folder
  page_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")/../docs/example" && pwd)
  if [ ! -x /usr/bin/python3 ]; then
    echo "The example page is not served: /usr/bin/python3 is missing (scripts/setup run installs it)." >&2
    return 1
  fi
  /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$page_folder" "$page_port" </dev/null >"$page_log" 2>&1 &
  example_page_pid=$!
  local _
  for _ in $(seq 200); do
    grep -q '^Serving HTTP' "$page_log" && break
    kill -0 "$example_page_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^Serving HTTP' "$page_log"; then
    kill -TERM "$example_page_pid" 2>/dev/null || true
    wait "$example_page_pid" 2>/dev/null || true
    example_page_pid=""
    echo "The example page is not served on 127.0.0.1:$page_port: $(grep -m1 -E 'Error|error' "$page_log" || echo 'its server did not start')" >&2
    return 1
  fi
  example_page_url="http://127.0.0.1:$page_port/"
  [ "$service_port" = 6613 ] || example_page_url+="?service=http://127.0.0.1:$service_port"
}
