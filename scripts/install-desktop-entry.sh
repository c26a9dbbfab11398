#!/usr/bin/env bash
# Installs the desktop entry of a built Mirevo for the current user, so the desktop lists the app
# and hands mirevo:// links to it (a link opened while it runs reaches the running instance).
#
#   scripts/install-desktop-entry.sh [BUILD_DIR]     (default: build/release)
#
# Safe to run again: it rewrites the entry with the current executable's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
exe="$build/bin/mirevo"
[[ -x $exe ]] || { echo "install-desktop-entry: $exe is not built" >&2; exit 1; }
exe="$(cd "$(dirname "$exe")" && pwd)/mirevo"

cache="$build/CMakeCache.txt"
app_id=$(sed -n 's/^MIREVO_APP_ID:STRING=//p' "$cache")
scheme=$(sed -n 's/^MIREVO_URL_SCHEME:STRING=//p' "$cache")
[[ -n $app_id && -n $scheme ]] || { echo "install-desktop-entry: no app id in $cache" >&2; exit 1; }

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/$app_id.desktop"
# Exec takes the path quoted, with the characters the desktop-entry format escapes escaped.
quoted=$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\\\&/g')
sed -e "s|@MIREVO_DESKTOP_EXEC@|\"$quoted\"|" -e "s|@MIREVO_URL_SCHEME@|$scheme|" \
  "$root/src/lib/data/mirevo.desktop.in" >"$apps/.$app_id.tmp.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$apps/.$app_id.tmp.desktop"
fi
mv "$apps/.$app_id.tmp.desktop" "$entry"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$apps" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$app_id.desktop" "x-scheme-handler/$scheme" 2>/dev/null || true
fi
echo "Entrada de escritorio instalada: $entry (enlaces $scheme://)"
