# Sourced by the tests that take a release archive from a release page served here
# (action_steps.sh, gitlab_component_test.sh), after `set -euo pipefail` and a `fail` function:
# takes the archive the test was given, makes a scratch directory, and serves a site from it.
# Sets archive, archive_name and version (the archive must be a Linux release archive of the
# tree's version), work (a scratch directory every user may enter, removed at exit), and, once
# serve_site has run, server_url: http://127.0.0.1:PORT, a port the system picks, serving
# $work/site, its log of requests in $work/server.log; the server is ended at exit.
archive=$(realpath "$1")
archive_name=$(basename "$archive")
version=$(sed -n 's/^project(write_a_readme VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $archive_name == readme-action-$version-linux-*.tar.gz ]] || fail "$1 is not a release archive of $version"
work=$(mktemp -d)
chmod 0755 "$work"
server=""
trap '[ -z "$server" ] || kill "$server"; rm -rf "$work"' EXIT

serve_site() {
  mkdir -p "$work/site"
  python3 - "$work/site" "$work/port" 2>"$work/server.log" <<'PYTHON' &
import functools, http.server, os, sys
site, port_file = sys.argv[1:]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(port_file + ".tmp", "w").write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PYTHON
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || fail "the release server did not start"
  server_url=http://127.0.0.1:$(cat "$work/port")
}
