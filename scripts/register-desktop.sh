#!/usr/bin/env bash
# Registers the built program for this user as the handler of "kavrilon://" open links: a desktop
# entry pointing at the given program, and the default for x-scheme-handler/kavrilon.
# Usage: scripts/register-desktop.sh <absolute path of the program>
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
mkdir -p "$apps" "$config"

# Exec takes the program's path quoted, as the desktop entry rules ask for paths with spaces.
escaped="$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g' -e 's/[&|]/\\&/g')"
sed -e "s|^Exec=.*|Exec=\"${escaped}\" %u|" "$here/resources/quarnelwick.desktop" >"$apps/quarnelwick.desktop.tmp"
mv "$apps/quarnelwick.desktop.tmp" "$apps/quarnelwick.desktop"

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default quarnelwick.desktop x-scheme-handler/kavrilon
else
  list="$config/mimeapps.list"
  touch "$list"
  if grep -q '^x-scheme-handler/kavrilon=' "$list"; then
    sed -i 's|^x-scheme-handler/kavrilon=.*|x-scheme-handler/kavrilon=quarnelwick.desktop|' "$list"
  elif grep -q '^\[Default Applications\]' "$list"; then
    sed -i '/^\[Default Applications\]/a x-scheme-handler/kavrilon=quarnelwick.desktop' "$list"
  else
    printf '[Default Applications]\nx-scheme-handler/kavrilon=quarnelwick.desktop\n' >>"$list"
  fi
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
