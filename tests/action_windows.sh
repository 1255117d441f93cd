# Sourced by the tests of the action and the GitLab component (action_steps.sh,
# gitlab_component_test.sh), after tests/release_site.sh, for their cases on a Windows runner:
# the Windows programs run under wine, which stands in for Windows's own services, and
# windows_runner sets up what such a runner has beneath the steps' bash:
# - a wine prefix of the test's own in $work/wine, its server kept running for the test and ended
#   on every way out of it, and its drive D: at $drive ($work/d), as the hosted runner's D:
#   holds its work (D:\a\REPO\REPO, D:\a\_temp, D:\a\_actions);
# - tests/action_wine_exec.c, loaded into the steps' processes (LD_PRELOAD, with WINE_EXEC):
#   a Windows program a step's bash starts is started under wine, as Windows would start it;
# - a cygpath, in $work/windows-bin, that converts as Git for Windows' does between Windows's
#   forms (D:\a, D:/a, mixed) and Git Bash's, whose /d is the drive D: (here $drive), and
#   refuses any path off that drive;
# - wine_environment: the NAME=VALUE pairs a step's environment takes for all of that.
# windows_runner returns 1, setting windows_skip to the reason, where it cannot run (no wine, no
# unzip, no compiler for the library). Every wine command it runs has a deadline, and the steps under wine
# run within the tests' own deadlines (WINE_DEADLINE seconds each).
WINE_DEADLINE=120
windows_skip=""
wine_prefix=$work/wine
drive=$work/d
# Where Debian's wine keeps its server's socket (TMPDIR/wine-XXXXXX, named in the prefix): every
# wine of the test is given this one, a step's through WINE_TMPDIR.
wine_tmp=$work/wine-tmp

wine_stop() {
  if [ -d "$wine_prefix" ] && command -v wineserver >/dev/null; then
    WINEPREFIX=$wine_prefix TMPDIR=$wine_tmp timeout -k 5 20 wineserver -k 2>/dev/null || true
  fi
}
# The end of the test ends the wine server too, before what release_site.sh ends; a signal that
# ends the test goes the same way.
wine_previous_exit=$(trap -p EXIT)
wine_previous_exit=${wine_previous_exit#"trap -- "}
wine_previous_exit=${wine_previous_exit%" EXIT"}
eval "wine_previous_exit=$wine_previous_exit"
trap 'wine_stop; eval "$wine_previous_exit"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

windows_runner() {
  local tool
  for tool in wine wineserver; do
    command -v "$tool" >/dev/null || { windows_skip="$tool is not installed (Debian's wine and wine64)"; return 1; }
  done
  command -v unzip >/dev/null ||
    { windows_skip="unzip is not installed (Debian's, Info-ZIP's, which Git for Windows ships too)"; return 1; }
  command -v cc >/dev/null || { windows_skip="no C compiler (cc) to build tests/action_wine_exec.c"; return 1; }
  cc -shared -fPIC -O2 -o "$work/wine_exec.so" tests/action_wine_exec.c -ldl 2>"$work/wine_exec.log" ||
    fail "tests/action_wine_exec.c does not build: $(cat "$work/wine_exec.log")"
  mkdir -p "$wine_prefix" "$wine_tmp" "$drive" "$work/windows-bin"
  # The server first, kept running (-p), so that wineboot and every run after use it.
  WINEPREFIX=$wine_prefix WINEDEBUG=-all TMPDIR=$wine_tmp timeout -k 5 30 wineserver -p ||
    fail "wineserver -p did not start for $wine_prefix"
  WINEPREFIX=$wine_prefix WINEDEBUG=-all TMPDIR=$wine_tmp timeout -k 5 "$WINE_DEADLINE" wine wineboot --init \
    >"$work/wineboot.log" 2>&1 || fail "wine wineboot --init failed: $(tail -n 5 "$work/wineboot.log")"
  ln -sfn "$drive" "$wine_prefix/dosdevices/d:"
  {
    printf '#!%s\n' "$(command -v bash)"
    cat <<'CYGPATH'
# cygpath -u PATH and cygpath -w PATH, as Git for Windows' cygpath converts them, for the one
# drive D:, which Git Bash mounts at /d and this test keeps at DRIVE.
drive=DRIVE
case $1 in -u | -w) ;; *) echo "cygpath: $1: not modelled here" >&2; exit 2 ;; esac
path=${2//\\//}
case $path in
  [Dd]: | [Dd]:/*) rest=${path:2} ;;
  /d | /d/*) rest=${path:2} ;;
  "$drive" | "$drive"/*) rest=${path#"$drive"} ;;
  *) echo "cygpath: $2: not on the drive D: that this test models" >&2; exit 1 ;;
esac
if [ "$1" = -u ]; then
  printf '%s%s\n' "$drive" "$rest"
else
  rest=${rest:-/}
  printf 'D:%s\n' "${rest//\//\\}"
fi
CYGPATH
  } | sed "s|DRIVE|$drive|" >"$work/windows-bin/cygpath"
  chmod 0755 "$work/windows-bin/cygpath"
  wine_environment=(WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINE_EXEC="$(command -v wine)"
    WINE_TMPDIR="$wine_tmp" LD_PRELOAD="$work/wine_exec.so")
}
