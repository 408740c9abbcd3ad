#!/bin/sh
# Runs a test program as an ordinary user (nobody) in a mount namespace
# where a folder of /proc is covered, as a service's is (systemd's
# ProtectKernelTunables= and ProcSubset=): a user namespace made there may
# not mount a /proc of its own. Skipped (status 77) unless started by root.
[ "$(id -u)" = 0 ] || exit 77
here=$(dirname "$0")
exec unshare --mount --propagation private sh -c \
  'mount -t tmpfs -o size=4k korvane-cover /proc/sys && KORVANE_TEST_PROC_COVERED=1 exec "$0" "$@"' \
  "$here/../e2e/as_ordinary_user.sh" "$@"
