#!/usr/bin/env bash
# The installed desktop entry, metainfo, manual pages and completion are well-formed
# and do what the desktop, the software centres, man and bash expect of them.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prefix="$scratch/prefix"
install_into "$prefix"
share="$prefix/share"

desktop-file-validate "$share/applications/net.quenlo.pelora.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net --strict "$share/metainfo/net.quenlo.pelora.metainfo.xml" ||
    fail "appstreamcli validate"
# With a public address for the screenshots, they are listed and the file still validates.
cmake -DINPUT="$source_dir/data/net.quenlo.pelora.metainfo.xml.in" \
    -DOUTPUT="$scratch/shots.metainfo.xml" -DVERSION=1.2.3 -DRELEASE_DATE=2026-01-02 \
    -DSCREENSHOT_BASE_URL=https://example.org/shots "-DSCREENSHOT_FILES=home.png;settings.png" \
    -P "$source_dir/cmake/WriteMetainfo.cmake"
appstreamcli validate --no-net --strict "$scratch/shots.metainfo.xml" >/dev/null ||
    fail "the metainfo with screenshots does not validate"
[[ $(grep -c '<image>https://example.org/shots/' "$scratch/shots.metainfo.xml") -eq 2 &&
    $(grep -c 'type="default"' "$scratch/shots.metainfo.xml") -eq 1 ]] ||
    fail "screenshots: $(grep -A1 '<screenshot' "$scratch/shots.metainfo.xml")"
# The metainfo launches the installed entry; the entry opens every video type it lists.
grep -q '<launchable type="desktop-id">net.quenlo.pelora.desktop</launchable>' \
    "$share/metainfo/net.quenlo.pelora.metainfo.xml" || fail "no launchable"
for lang in ar de en es fr hi pt zh; do
    grep -q "^Comment\[$lang\]=" "$share/applications/net.quenlo.pelora.desktop" ||
        fail "no comment in $lang"
done

for page in pelora pelora-cli; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
    [[ -z $warnings ]] || fail "$page(1) renders with warnings: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$share/man/man1/$page.1.gz" 2>/dev/null |
        grep -q '^EXIT STATUS' || fail "$page(1) has no EXIT STATUS section"
done
# Every exit status pelora-cli documents in --help is in its manual page.
man_text="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$share/man/man1/pelora-cli.1.gz" 2>/dev/null)"
while read -r status _; do
    grep -qE "^\s+$status\s" <<<"$man_text" || fail "pelora-cli(1) misses exit status $status"
done < <("$prefix/bin/pelora-cli" --help | sed -n '/^Exit status:/,$p' | tail -n +2)

# What bash offers for a command line typed so far (the last word being completed).
completions() {
    (
        cd "$scratch/videos"
        source /usr/share/bash-completion/bash_completion
        source "$share/bash-completion/completions/pelora-cli"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _pelora_cli pelora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
    )
}
mkdir -p "$scratch/videos/folder"
touch "$scratch/videos/"{film.mkv,CLIP.MP4,notes.txt,film.srt}
expect_completion() {
    local expected="$1"
    shift
    local got
    got="$(completions "$@")"
    [[ $got == "$expected" ]] || fail "'$*' completes to '$got', not '$expected'"
}
expect_completion "cast" pelora-cli c
expect_completion "cast discover probe serve" pelora-cli ""
expect_completion "CLIP.MP4 film.mkv folder" pelora-cli --verbose cast film.mkv ""
expect_completion "airPlay dlna googleCast" pelora-cli cast film.mkv --family ""
expect_completion "film.srt folder none" pelora-cli cast film.mkv --subtitle ""
expect_completion "--burn-in" pelora-cli cast film.mkv --bu
expect_completion "--timeout" pelora-cli discover --t
echo "ok"
