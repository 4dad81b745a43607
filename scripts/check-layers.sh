#!/usr/bin/env bash
# Fails when a layer of src/ includes one above it. From the bottom up: core; l10n and
# features; engine (the composition root); the front-ends cli, ui, app and runner. Only
# ui, app and runner may include GTK, and the command-line front-end never includes the
# window's code.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/src"

status=0

# forbid FOLDER PATTERN WHY: reports every include in FOLDER whose target matches PATTERN.
forbid() {
    local folder="$1" pattern="$2" why="$3"
    [[ -d "$folder" ]] || return 0
    local hits
    hits="$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.inc' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$folder")"
    if [[ -n "$hits" ]]; then
        echo "$why:"
        sed 's/^/  src\//' <<<"$hits"
        status=1
    fi
}

fronts='cli/|ui/|app/|runner/'
gtk='gtkmm|gdkmm|gtk/|gdk/|gtk\.h|gdk\.h'

forbid core "features/|engine/|l10n/|$fronts" "core includes a layer above it"
forbid l10n "engine/|$fronts" "l10n includes a layer above it"
forbid features "engine/|$fronts" "features include a layer above them"
forbid engine "$fronts" "the engine includes a front-end"
forbid cli "ui/|app/|runner/" "the command-line front-end includes the window's code"
for folder in */; do
    case "$folder" in
        ui/ | app/ | runner/) ;;
        *) forbid "${folder%/}" "$gtk" "GTK included outside ui, app and runner" ;;
    esac
done

exit $status
