#!/bin/bash
# Runs one UI test process on an X server of its own. Processes sharing one
# display take the keyboard focus from each other's windows, and GTK closes
# an open popover when its window loses the focus; a test on a display of
# its own sees only its own windows.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/travena-display.XXXXXX")
# -displayfd makes the server pick a free display number itself and write it
# once it accepts connections, so parallel tests never race for a number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 600); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$dir/log" >&2
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "own_display.sh: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
# A cookie of another display would only confuse the inner runs that hand it on.
unset XAUTHORITY
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
