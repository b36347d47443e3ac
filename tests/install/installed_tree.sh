#!/usr/bin/env bash
# Installs the build tree below a staging directory (prefix /usr) and runs
# what was installed there. Needs a display (the suite runs under Xvfb).
#   installed_tree.sh BUILD_DIR BINDIR LIBDIR DATADIR   (relative to the prefix)
set -uo pipefail
build=$1 bindir=$2 libdir=$3 datadir=$4
stage=$(mktemp -d "${TMPDIR:-/tmp}/travena-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage/install.log" 2>&1; then
  cat "$stage/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
root=$stage/usr
program=$root/$bindir/travena
module=$root/$libdir/travena/libtravena-ui.so

# Catches an install rule that is missing or puts a file under another name.
for f in "$program" "$module" \
  "$root/$datadir/applications/de.morlo7.Travena.desktop" \
  "$root/$datadir/icons/hicolor/scalable/apps/de.morlo7.Travena.svg" \
  "$root/$datadir/icons/hicolor/symbolic/apps/de.morlo7.Travena-symbolic.svg"; do
  [ -f "$f" ] || fail "not installed: ${f#"$stage"}"
done
[ -x "$program" ] || fail "the program is not executable"

# Catches a desktop entry that desktop environments would reject.
desktop-file-validate "$root/$datadir/applications/de.morlo7.Travena.desktop" || fail "desktop entry invalid"

# Catches the toolkit linked into the executable itself: the askpass client
# would pay for loading it on every prompt.
if ldd "$program" | grep -E 'lib(gtk-4|adwaita-1|vte-2\.91)' >&2; then fail "the executable needs the toolkit"; fi

# Catches the executable exporting its core again for the module to use.
if nm -D --defined-only "$program" | grep -E ' [TDBRW] .*(askpass|store|kdbx|vault)' >&2; then
  fail "the executable exports core symbols"
fi

# A private environment; the library search path and the current directory
# point at the build tree, whose module must not be the one that is loaded.
mkdir -p "$stage/config" "$stage/tmp" "$stage/cache"
export XDG_CONFIG_HOME=$stage/config XDG_CACHE_HOME=$stage/cache TMPDIR=$stage/tmp
export LD_LIBRARY_PATH=$build
cd "$build"

# Catches an installed program that cannot find its installed module (or
# takes another one), or whose smoke run fails. The smoke run cuts itself off
# the session bus on purpose, so GTK's accessibility bridge, which needs that
# bus, stays off instead of warning.
if ! GTK_A11Y=none LD_DEBUG=files LD_DEBUG_OUTPUT=$stage/smoke timeout 120 "$program" --smoke \
    >"$stage/smoke.out" 2>&1; then
  cat "$stage/smoke.out" >&2
  fail "the installed smoke run failed"
fi
cat "$stage"/smoke.* >"$stage/smoke.loads" 2>/dev/null
grep -q "file=$module \[0\];  dynamically loaded" "$stage/smoke.loads" ||
  fail "the smoke run did not load $module"
if grep -q "file=$build/libtravena-ui.so" "$stage/smoke.loads"; then fail "the build tree's module was loaded"; fi

# Catches askpass mode loading the module or the toolkit: with a ticket and a
# socket nobody serves, the client fails alone, with status 1.
LD_DEBUG=files LD_DEBUG_OUTPUT=$stage/askpass TRAVENA_ASKPASS_TICKET=bogus \
  TRAVENA_ASKPASS_SOCKET=$stage/none.sock timeout 60 "$program" "Password: " >"$stage/askpass.out" 2>&1
status=$?
[ "$status" = 1 ] || { cat "$stage/askpass.out" >&2; fail "askpass mode ended with $status, not 1"; }
cat "$stage"/askpass.* >"$stage/askpass.loads" 2>/dev/null
if grep -E 'file=[^ ]*(libtravena-ui|libgtk-4|libadwaita-1|libvte-2\.91)' "$stage/askpass.loads" >&2; then
  fail "askpass mode loaded the toolkit"
fi

[ "$failures" = 0 ] && echo "installed tree: all checks passed"
exit "$((failures > 0))"
