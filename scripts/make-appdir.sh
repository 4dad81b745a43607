#!/usr/bin/env bash
# Makes an AppDir, the layout an AppImage is made from (appimagetool APPDIR):
#   AppRun                      sets APPDIR and APPIMAGE as the AppImage runtime does
#   net.quenlo.pelora.desktop   the desktop entry, and the 512 x 512 icon beside it
#   usr/                        the installed tree, with the shared libraries the
#                               binaries need that a desktop with GTK 3 does not have
# Usage: make-appdir.sh [--no-build] [BUILD_DIR [APPDIR]]; BUILD_DIR defaults to
# build-release (made as a release build when missing), APPDIR to BUILD_DIR/Pelora.AppDir.
# --no-build takes the build as it is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_first=1
if [[ ${1:-} == --no-build ]]; then
  build_first=0
  shift
fi
build="${1:-$root/build-release}"
appdir="${2:-$build/Pelora.AppDir}"

if [[ $build_first -eq 1 ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORA_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j"${PELORA_BUILD_JOBS:-$(nproc)}" >/dev/null
fi
rm -rf "$appdir"
cmake --install "$build" --prefix "$appdir/usr" >/dev/null
libdir="$(dirname "$(find "$appdir/usr/lib" -name libpelora-app.so)")"

# Libraries every desktop with GTK 3 has, or that must match the running system (the C
# library, graphics drivers, D-Bus, Avahi's client and its daemon, TLS modules): these
# come from the system. Everything else the binaries need goes into the AppDir.
system_library() {
  case "$1" in
    ld-linux* | libc.so* | libm.so* | libdl.so* | libpthread.so* | librt.so* | libresolv.so* | \
      libutil.so* | libstdc++.so* | libgcc_s.so* | libasan.so* | libubsan.so* | libz.so* | \
      libgtk-3.so* | libgdk-3.so* | libgdk_pixbuf-2.0.so* | libglib-2.0.so* | libgobject-2.0.so* | \
      libgio-2.0.so* | libgmodule-2.0.so* | libgthread-2.0.so* | libpango*.so* | libcairo*.so* | \
      libatk*.so* | libatspi.so* | libharfbuzz*.so* | libfontconfig.so* | libfreetype.so* | \
      libpixman-1.so* | libpng16.so* | libjpeg.so* | libX*.so* | libxcb*.so* | libxkbcommon*.so* | \
      libwayland-*.so* | libepoxy.so* | libEGL*.so* | libGL*.so* | libdrm.so* | libgbm.so* | \
      libdbus-1.so* | libsystemd.so* | libudev.so* | libselinux.so* | libmount.so* | libblkid.so* | \
      libffi.so* | libpcre2-*.so* | libexpat.so* | libuuid.so* | libfribidi.so* | libthai.so* | \
      libdatrie.so* | libgraphite2.so* | libbrotli*.so* | libbz2.so* | liblzma.so* | libzstd.so* | \
      liblz4.so* | libgcrypt.so* | libgpg-error.so* | libcap.so* | libbsd.so* | libmd.so* | \
      libavahi-*.so* | libgssapi_krb5.so* | libkrb5*.so* | libk5crypto.so* | libcom_err.so* | \
      libkeyutils.so* | libsqlite3.so* | libidn2.so* | libunistring.so* | libgnutls.so* | \
      libp11-kit.so* | libtasn1.so* | libnettle.so* | libhogweed.so* | libgmp.so*)
      return 0 ;;
  esac
  return 1
}

binaries=("$appdir/usr/bin/pelora" "$appdir/usr/bin/pelora-cli" "$libdir/libpelora-app.so")
ldd "${binaries[@]}" | sed -n 's/^\s*\(\S*\) => \(\/\S*\) (0x.*$/\1 \2/p' | sort -u |
  while read -r name path; do
    [[ -e $libdir/$name ]] && continue
    system_library "$name" && continue
    cp -L "$path" "$libdir/$name"
    chmod 0644 "$libdir/$name"
    # Each bundled library finds the others beside it.
    patchelf --set-rpath '$ORIGIN' "$libdir/$name"
  done

cat >"$appdir/AppRun" <<'APPRUN'
#!/bin/sh
# Starts Pelora from its AppDir. The AppImage runtime sets APPDIR (where the image is
# mounted) and APPIMAGE (the image file); run directly, the AppDir and this script
# stand in for them, so the program behaves as it does inside an AppImage.
self="$(readlink -f "$0")"
APPDIR="${APPDIR:-$(dirname "$self")}"
APPIMAGE="${APPIMAGE:-$self}"
XDG_DATA_DIRS="$APPDIR/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
export APPDIR APPIMAGE XDG_DATA_DIRS
exec "$APPDIR/usr/bin/pelora" "$@"
APPRUN
chmod 0755 "$appdir/AppRun"

cp "$appdir/usr/share/applications/net.quenlo.pelora.desktop" "$appdir/"
cp "$appdir/usr/share/icons/hicolor/512x512/apps/net.quenlo.pelora.png" "$appdir/"
ln -sf net.quenlo.pelora.png "$appdir/.DirIcon"
echo "$appdir"
