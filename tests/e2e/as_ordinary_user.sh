#!/bin/sh
# Runs a test program as an ordinary user (nobody), for the tests where who
# runs the miner matters; skipped (status 77) unless started by root.
[ "$(id -u)" = 0 ] || exit 77
exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
