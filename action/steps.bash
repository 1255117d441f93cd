# The functions the steps of the action (action.yml) share, which each step sources from the
# action's own checkout after `set -euo pipefail`. Kept with LF line ends in every checkout
# (.gitattributes), as bash would take a CR as part of each line.

# One line for the log, to descriptor $1 (1, standard output; 2, standard error). A runner may
# leave the step's streams non-blocking, and a full pipe then refuses a write (EAGAIN), which
# echo takes as a failure: the line is lost, and set -e ends the step. Here the line goes in
# pieces of at most 512 bytes (POSIX's least PIPE_BUF, macOS's), each of which a pipe takes whole
# or not at all, each by a cat of its own, which keeps nothing of a refused piece and whose
# complaint goes to /dev/null rather than to the full stream. A refused piece is written again
# every 0.1 s, up to 100 times in a row; then the line is given up, with status 1, so that a
# stream that takes nothing (or is closed) cannot hold the step. Where a line's loss is no reason
# to fail, the call says so.
log_line() (
  LC_ALL=C
  rest=$2$'\n' refused=0
  while [ -n "$rest" ]; do
    if printf '%s' "${rest:0:512}" | cat >&"$1" 2>/dev/null; then
      rest=${rest:512} refused=0
    elif ((++refused < 100)); then
      sleep 0.1 2>/dev/null || true
    else
      exit 1
    fi
  done
)
