#!/usr/bin/env bash
# Runs follow_update.py on a session bus of its own, as a desktop session has
# one, so that the window and the AT-SPI reader meet on the accessibility bus.
# Run it in an X display (scripts/with-xvfb). Exit status 77 (skipped) where
# AT-SPI is not installed.
#   follow_update.sh PROGRAM_FOLDER
set -uo pipefail
skipped=77
# Debian's Python, which has the AT-SPI bindings (not a Python of a version manager).
python=/usr/bin/python3
if ! command -v dbus-run-session >/dev/null || ! command -v xdotool >/dev/null ||
  [ ! -x /usr/libexec/at-spi-bus-launcher ] ||
  ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "follow_update: dbus, xdotool, at-spi2-core or python3-pyatspi is not installed" \
    "(scripts/setup-deps installs them); skipped" >&2
  exit $skipped
fi
exec dbus-run-session -- "$python" "$(dirname "$0")/follow_update.py" "$@"
