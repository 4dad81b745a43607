# The Debian package, made by `cpack -G DEB` in a build tree (scripts/package-deb.sh does
# it from a release build). Its dependencies are those of the shared libraries the
# binaries link, found by dpkg-shlibdeps, plus the programs Pelora runs.
set(CPACK_PACKAGE_NAME pelora)
set(CPACK_PACKAGE_VENDOR QUENLO)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play local video files on a TV or receiver of the local network")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(PELORA_PACKAGE_MAINTAINER "QUENLO <pelora@quenlo.net>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PELORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg and ffprobe convert and probe; glib-networking gives TLS to the Cast channel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, glib-networking")
# Receivers are found by mDNS through the Avahi daemon; without it only SSDP and typed
# addresses find them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pelora plays the video files of your computer on a TV or media receiver of
the same network: DLNA / UPnP AV renderers, Google Cast and AirPlay receivers,
found automatically or added by address. It serves the file from its own HTTP
server and converts it on the fly with FFmpeg when the receiver cannot play it
as it is, with subtitles offered to the receiver or burned into the picture.
.
The package holds the desktop program (pelora) and its terminal front-end
(pelora-cli).")
include(CPack)
