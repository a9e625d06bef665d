#!/usr/bin/env bash
# Regenerates the generated files of the asset bundle from the pinned
# front-end packages in web/:
#   assets/alpine.min.js                       Alpine.js browser build (copy)
#   assets/axios.min.js                        axios browser build (copy)
#   assets/tus.min.js                          tus-js-client browser build (copy)
#   assets/fonts/roboto-v30-latin-regular.woff2 Roboto 400 Latin (copy)
#   assets/style.css                           Tailwind build from the page templates
# Usage: scripts/gen-assets.sh           write the files into assets/
#        scripts/gen-assets.sh --check   build them into a temporary folder and
#                                        fail, naming each file, when a committed
#                                        one differs
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/web"
assets="$root/assets"

mode=write
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# Install the pinned packages when node_modules is missing or older than the lock file.
ensure_packages() {
  local installed="$web/node_modules/.package-lock.json"
  if [[ -f "$installed" && ! "$web/package-lock.json" -nt "$installed" \
        && -x "$web/node_modules/.bin/tailwindcss" ]]; then
    return
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "gen-assets: npm is needed to install the packages in web/" >&2
    exit 1
  fi
  echo "gen-assets: installing the packages of web/package-lock.json" >&2
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >&2)
}

# Build every generated file into the folder $1, laid out like assets/.
build_into() {
  local out="$1" mods="$web/node_modules"
  mkdir -p "$out/fonts"
  cp "$mods/alpinejs/dist/cdn.min.js" "$out/alpine.min.js"
  cp "$mods/axios/dist/axios.min.js" "$out/axios.min.js"
  cp "$mods/tus-js-client/dist/tus.min.js" "$out/tus.min.js"
  cp "$mods/@fontsource/roboto/files/roboto-latin-400-normal.woff2" \
     "$out/fonts/roboto-v30-latin-regular.woff2"
  # Run from web/ so that the @source lines resolve against the input file's folder.
  (cd "$web" && node_modules/.bin/tailwindcss --input style.css --output "$out/style.css" --minify 2>/dev/null) || {
    echo "gen-assets: the Tailwind build failed" >&2
    (cd "$web" && node_modules/.bin/tailwindcss --input style.css --output /dev/null --minify) >&2 || true
    exit 1
  }
}

generated=(alpine.min.js axios.min.js tus.min.js fonts/roboto-v30-latin-regular.woff2 style.css)

ensure_packages
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
build_into "$tmp"

if [[ "$mode" == write ]]; then
  for rel in "${generated[@]}"; do
    mkdir -p "$(dirname "$assets/$rel")"
    cp "$tmp/$rel" "$assets/$rel"
  done
  echo "gen-assets: wrote ${generated[*]} in assets/"
  exit 0
fi

stale=0
for rel in "${generated[@]}"; do
  if [[ ! -f "$assets/$rel" ]]; then
    echo "gen-assets: assets/$rel is missing; run scripts/gen-assets.sh" >&2
    stale=1
  elif ! cmp -s "$tmp/$rel" "$assets/$rel"; then
    echo "gen-assets: assets/$rel is out of date; run scripts/gen-assets.sh" >&2
    stale=1
  fi
done
if ((stale)); then
  exit 1
fi
echo "gen-assets: assets/ is up to date"
