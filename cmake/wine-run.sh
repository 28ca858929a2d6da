#!/bin/sh
# Runs a program of the Windows build under wine. The mingw-w64 toolchain file
# makes it the CMAKE_CROSSCOMPILING_EMULATOR, so every test, GoogleTest's test
# discovery and the build's own commands that run a built program come here.
#
#   wine-run.sh WINE PROGRAM [ARGUMENT...]   run PROGRAM with the wine loader WINE
#   wine-run.sh WINE --setup                 only make the prefix ready
#
# The prefix is $WINEPREFIX, or ~/.wine. The first wine process on a server
# runs wineboot, which on a prefix wine has not set up yet builds the prefix
# (minutes on a busy machine) and which starts wine's services. Those services
# live on with the standard streams of the process that started them: started
# from a test, they would hold its pipes open, so CTest would wait for them and
# take what they print as the test's output. So, under a lock that parallel
# tests wait on, this script first starts one persistent wineserver for the
# prefix if none runs (it stays up for later runs; `wineserver -k` stops it),
# and when it started one, or the prefix was never set up, or --setup asks for
# it, runs wineboot itself, on /dev/null and a log that is shown only if it
# fails. The program then finds the server and the services up, and starts
# alone.
set -eu

if [ "$#" -lt 2 ]; then
    echo "usage: wine-run.sh WINE PROGRAM [ARGUMENT...] | wine-run.sh WINE --setup" >&2
    exit 2
fi
wine=$1
shift
wineserver=$(dirname "$wine")/wineserver
if [ ! -x "$wineserver" ]; then
    wineserver=wineserver
fi

# Wine's diagnostics would land in the standard error that the end-to-end
# tests compare byte for byte.
WINEDEBUG=-all
export WINEDEBUG
prefix=${WINEPREFIX:-$HOME/.wine}

# wineboot on the prefix, in a session of its own so that the services it
# leaves running keep none of the caller's streams or terminal. No Mono or
# Gecko: the console programs need neither, and their installers would ask on
# the desktop.
set_up_prefix() {
    log=$(mktemp)
    status=0
    WINEDLLOVERRIDES="mscoree=;mshtml=" setsid -w "$wine" wineboot.exe --init \
        </dev/null >"$log" 2>&1 9>&- || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        rm -f "$log"
        echo "wine-run.sh: wineboot failed on the prefix $prefix (status $status)" >&2
        exit 1
    fi
    rm -f "$log"
}

mkdir -p "$prefix"
exec 9>>"$prefix/.wine-run.lock"
flock 9
status=0
setsid -w "$wineserver" -p </dev/null >/dev/null 2>&1 9>&- || status=$?
case $status in
0)  # A new server: nothing runs on it yet.
    set_up_prefix ;;
2)  # A server for the prefix runs already.
    if [ ! -s "$prefix/.update-timestamp" ] || [ "$1" = --setup ]; then
        set_up_prefix
    fi ;;
*)  echo "wine-run.sh: $wineserver -p failed (status $status) for the prefix $prefix" >&2
    exit 1 ;;
esac
exec 9>&-

if [ "$1" = --setup ]; then
    exit 0
fi
exec "$wine" "$@"
