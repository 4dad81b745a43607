#!/usr/bin/env bash
# The AppDir runs as an AppImage would: AppRun, started with a fresh home, adds Pelora to
# the user's applications menu with an entry that launches AppRun, quoted, and the icon.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
isolate_network

appdir="$scratch/App Dir/Pelora.AppDir"
"$source_dir/scripts/make-appdir.sh" --no-build "$build_dir" "$appdir" >/dev/null 2>&1 ||
    fail "make-appdir.sh"
for file in AppRun net.quenlo.pelora.desktop net.quenlo.pelora.png usr/bin/pelora \
    usr/bin/pelora-cli; do
    [[ -e $appdir/$file ]] || fail "$file is not in the AppDir"
done
[[ "$("$appdir/usr/bin/pelora-cli" --version)" == "pelora-cli "* ]] || fail "pelora-cli in the AppDir"

start_desktop_session
entry="$XDG_DATA_HOME/applications/net.quenlo.pelora.desktop"
icon="$XDG_DATA_HOME/icons/hicolor/512x512/apps/net.quenlo.pelora.png"
"$appdir/AppRun" 2>"$scratch/stderr" &
pid=$!
cleanups+=("kill -KILL $pid 2>/dev/null")
wait_until "[[ -s '$entry' && -s '$icon' ]]" 30 ||
    fail "no desktop entry or icon was written: $(cat "$scratch/stderr")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "AppRun exited with $status: $(cat "$scratch/stderr")"

grep -qxF "Exec=\"$appdir/AppRun\" %U" "$entry" || fail "Exec line: $(grep '^Exec=' "$entry")"
desktop-file-validate "$entry" || fail "the written entry does not validate"
cmp -s "$appdir/net.quenlo.pelora.png" "$icon" || fail "the icon is not the AppDir's"
echo "ok"
