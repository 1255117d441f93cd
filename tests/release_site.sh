# Sourced by the tests that take a release archive from a release page served here
# (action_steps.sh, gitlab_component_test.sh), after `set -euo pipefail` and a `fail` function:
# takes the archive the test was given, makes a scratch directory, and serves a site from it.
# Sets archive, archive_name and version (the archive must be a Linux release archive of the
# tree's version), work (a scratch directory every user may enter, removed at exit), and, once
# serve_site has run, server_url: http://127.0.0.1:PORT, a port the system picks, serving
# $work/site, and any bare git repository in it as GitLab serves one (smart HTTP, through git
# http-backend), its log of requests in $work/server.log; the server is ended at exit.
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
import functools, http.server, os, re, subprocess, sys
site, port_file = sys.argv[1:]


class Site(http.server.SimpleHTTPRequestHandler):
    """The site's files; and any bare repository in it (a path holding NAME.git/), cloned as from
    GitLab, through git's own smart HTTP server, git http-backend."""

    def git(self):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        environment = dict(os.environ, GIT_PROJECT_ROOT=site, GIT_HTTP_EXPORT_ALL="1",
                           PATH_INFO=path, QUERY_STRING=query, REQUEST_METHOD=self.command,
                           CONTENT_TYPE=self.headers.get("Content-Type") or "",
                           CONTENT_LENGTH=str(length))
        done = subprocess.run(["git", "http-backend"], input=self.rfile.read(length),
                              env=environment, capture_output=True)
        head, _, body = done.stdout.partition(b"\r\n\r\n")
        headers = [line.split(": ", 1) for line in head.decode().split("\r\n") if ": " in line]
        status = next((value for name, value in headers if name == "Status"), "200 OK")
        self.send_response(int(status.split()[0]))
        for name, value in headers:
            if name != "Status":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if re.search(r"\.git/", self.path):
            return self.git()
        return super().do_GET()

    def do_POST(self):
        return self.git()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Site, directory=site))
open(port_file + ".tmp", "w").write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PYTHON
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || fail "the release server did not start"
  server_url=http://127.0.0.1:$(cat "$work/port")
}
