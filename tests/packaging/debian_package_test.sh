#!/usr/bin/env bash
# The Debian package: built from a release build (reused between runs), it holds the
# installed tree under /usr, depends on what the binaries link plus the programs Pelora
# runs, passes lintian without an error, and its programs run from an unpacked copy.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[[ ${PELORA_CHECK_PACKAGE:-} == 1 ]] ||
    skip "set PELORA_CHECK_PACKAGE=1 (scripts/test.sh does) to build and check the package"

# At the lowest priority: the release build then takes only the cores the other tests
# leave idle and does not slow them down.
deb="$(nice -n 19 "$source_dir/scripts/package-deb.sh" "$build_dir/package-release")" ||
    fail "package-deb.sh"
[[ $(basename "$deb") =~ ^pelora_[0-9.]+_amd64\.deb$ ]] || fail "package file name: $deb"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
grep -qx '\./usr/lib/x86_64-linux-gnu/pelora/libpelora-app\.so' <<<"$contents" ||
    fail "the application library is not in /usr/lib/x86_64-linux-gnu/pelora"
for file in usr/bin/pelora usr/bin/pelora-cli \
    usr/share/applications/net.quenlo.pelora.desktop \
    usr/share/metainfo/net.quenlo.pelora.metainfo.xml usr/share/man/man1/pelora-cli.1.gz \
    usr/share/bash-completion/completions/pelora-cli usr/share/doc/pelora/copyright \
    usr/share/doc/pelora/changelog.gz usr/share/pelora/legal/privacy_fr.html; do
    grep -qx "\./$file" <<<"$contents" || fail "$file is not in the package"
done
if grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$'; then
    fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents")"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == pelora && $(field Section) == video ]] || fail "package or section"
depends="$(field Depends)"
for dependency in ffmpeg glib-networking libsoup-3.0-0 libc6; do
    grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "no $dependency in Depends: $depends"
done
grep -q 'asan\|ubsan' <<<"$depends" && fail "a sanitizer build was packaged: $depends"
[[ $(field Recommends) == *avahi-daemon* ]] || fail "avahi-daemon is not recommended"

lintian --fail-on error,warning "$deb" 2>/dev/null ||
    fail "lintian: $(lintian "$deb" 2>&1)"

dpkg-deb -x "$deb" "$scratch/root"
[[ "$("$scratch/root/usr/bin/pelora-cli" --version)" == "pelora-cli $(field Version)" ]] ||
    fail "the packaged pelora-cli does not run"
echo "ok"
