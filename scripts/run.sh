#!/usr/bin/env bash
# Builds Mirevo and runs it against the local meeting service.
# With a display: the desktop app. Without one: the interface in browser mode, same service.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
npm run --silent build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release/bin

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

if [[ -x $bin/mirevo-service ]]; then
  data="${MIREVO_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/mirevo-service}"
  mkdir -p "$data"
  "$bin/mirevo-service" --port "${MIREVO_SERVICE_PORT:-8787}" --data-dir "$data" &
  pids+=($!)
  echo "Servicio local de reuniones en http://127.0.0.1:${MIREVO_SERVICE_PORT:-8787} (datos en $data)"
else
  echo "El servicio local de reuniones aún no está construido."
fi

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x $bin/mirevo ]]; then
  scripts/install-desktop-entry.sh build/release || true
  "$bin/mirevo" "$@"
else
  [[ -x $bin/mirevo ]] || echo "La aplicación de escritorio aún no está construida."
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || echo "No hay pantalla: abriendo la interfaz en modo navegador."
  echo "Interfaz en http://127.0.0.1:1420"
  npx vite preview --port 1420 --strictPort --host 127.0.0.1
fi
