#!/usr/bin/env bash
# An installation under any prefix runs on its own: installed, then moved elsewhere,
# pelora-cli probes a file and pelora starts and quits cleanly, finding its library
# and its files through the new prefix.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
isolate_network

install_into "$scratch/first prefix"
prefix="$scratch/moved prefix"
mv "$scratch/first prefix" "$prefix"

for file in bin/pelora bin/pelora-cli \
    share/applications/net.quenlo.pelora.desktop share/metainfo/net.quenlo.pelora.metainfo.xml \
    share/man/man1/pelora.1.gz share/man/man1/pelora-cli.1.gz \
    share/bash-completion/completions/pelora-cli share/doc/pelora/copyright \
    share/pelora/legal/{privacy,terms,legal}{,_fr}.html; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/net.quenlo.pelora.png"
    [[ -f $icon ]] || fail "no ${size}x${size} icon"
    file "$icon" | grep -q "PNG image data, $size x $size" || fail "$icon: $(file -b "$icon")"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/net.quenlo.pelora.svg ]] || fail "no scalable icon"

# The library comes from the moved prefix, not from the build tree.
library="$(ldd "$prefix/bin/pelora" | sed -n 's/^\s*libpelora-app.so => \(.*\) (0x.*$/\1/p')"
[[ -n $library && "$(readlink -f "$library")" == "$prefix/lib/"*pelora/libpelora-app.so ]] ||
    fail "libpelora-app.so is not taken from the prefix but from '$library'"

[[ "$("$prefix/bin/pelora-cli" --version)" == "pelora-cli "[0-9]* ]] || fail "pelora-cli --version"
generate_video "$scratch/clip.mp4"
probe="$("$prefix/bin/pelora-cli" probe --json "$scratch/clip.mp4")" || fail "probe exit $?"
grep -q '"h264"' <<<"$probe" || fail "probe output: $probe"

start_desktop_session
"$prefix/bin/pelora" 2>"$scratch/stderr" &
pid=$!
cleanups+=("kill -KILL $pid 2>/dev/null")
wait_until 'curl -sf http://127.0.0.1:8089/health >/dev/null' 30 || fail "pelora serves nothing"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "pelora exited with $status: $(cat "$scratch/stderr")"
warnings="$(missing_file_warnings "$scratch/stderr")"
[[ -z $warnings ]] || fail "pelora looked for missing files: $warnings"
# Outside an AppImage nothing is added to the user's applications menu.
[[ ! -e $XDG_DATA_HOME/applications/net.quenlo.pelora.desktop ]] ||
    fail "an installed pelora wrote a desktop entry"
echo "ok"
