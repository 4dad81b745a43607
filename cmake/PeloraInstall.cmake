# What `cmake --install` puts under the prefix. Nothing installed refers to the build
# or source tree: the runner finds its library through a run path relative to itself,
# and the program finds its data files from its own location (core/storage/installed_files).
include(GNUInstallDirs)

# The application library is private to the runner: <libdir>/pelora (lib/pelora, or
# lib/<multiarch>/pelora under /usr), reached from <prefix>/bin through $ORIGIN, so that
# any prefix (and an AppDir) works unchanged. An AppDir also puts the libraries it
# bundles there, for both programs.
set(PELORA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pelora)
set_target_properties(pelora pelora-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${PELORA_PRIVATE_LIBDIR}")
install(TARGETS pelora pelora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Shared libraries are not executables: Debian wants them 0644.
install(TARGETS pelora-app
  LIBRARY DESTINATION ${PELORA_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(PELORA_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data)
install(FILES ${PELORA_DATA_DIR}/net.quenlo.pelora.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PELORA_DATA_DIR}/legal/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pelora/legal)
install(FILES ${PELORA_DATA_DIR}/completion/pelora-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# AppStream metainfo; screenshots only when a public address for them was given (the
# UI tests write them into <build>/screenshots).
set(PELORA_SCREENSHOT_BASE_URL "" CACHE STRING
  "Public address (no trailing slash) where the screenshots of the metainfo are served")
set(PELORA_SCREENSHOT_FILES "home_frame_header_bar.png" CACHE STRING
  "Screenshot file names below PELORA_SCREENSHOT_BASE_URL; the first is the default one")
# The date of the release PROJECT_VERSION names; it moves with the version and data/doc/changelog.
set(PELORA_RELEASE_DATE 2026-12-25)
set(PELORA_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/net.quenlo.pelora.metainfo.xml)
add_custom_command(OUTPUT ${PELORA_METAINFO}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PELORA_DATA_DIR}/net.quenlo.pelora.metainfo.xml.in
          -DOUTPUT=${PELORA_METAINFO} -DVERSION=${PROJECT_VERSION}
          -DRELEASE_DATE=${PELORA_RELEASE_DATE}
          -DSCREENSHOT_BASE_URL=${PELORA_SCREENSHOT_BASE_URL}
          "-DSCREENSHOT_FILES=${PELORA_SCREENSHOT_FILES}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteMetainfo.cmake
  DEPENDS ${PELORA_DATA_DIR}/net.quenlo.pelora.metainfo.xml.in
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteMetainfo.cmake
  VERBATIM)
add_custom_target(pelora-metainfo ALL DEPENDS ${PELORA_METAINFO})
install(FILES ${PELORA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the package's changelog, compressed reproducibly (no name, no time).
find_program(GZIP gzip REQUIRED)
set(PELORA_COMPRESSED "")
foreach(source man/pelora.1 man/pelora-cli.1 doc/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
    COMMAND ${GZIP} -9nc ${PELORA_DATA_DIR}/${source} > ${output}
    DEPENDS ${PELORA_DATA_DIR}/${source})
  list(APPEND PELORA_COMPRESSED ${output})
endforeach()
add_custom_target(pelora-compressed-docs ALL DEPENDS ${PELORA_COMPRESSED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/pelora.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/compressed/pelora-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.gz
              ${PELORA_DATA_DIR}/doc/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The application icon: the SVG as the scalable one, rendered to PNG at the usual sizes.
set(PELORA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(PELORA_ICON_PNGS "")
foreach(size ${PELORA_ICON_SIZES})
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/net.quenlo.pelora.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${PELORA_APP_ICON_SVG}
    DEPENDS ${PELORA_APP_ICON_SVG}
    VERBATIM)
  list(APPEND PELORA_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(pelora-icons ALL DEPENDS ${PELORA_ICON_PNGS})
install(FILES ${PELORA_APP_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The legal pages' base address: empty means the installed copies (see installed_files.cpp).
set(PELORA_LEGAL_BASE_URL "" CACHE STRING
  "Base address of the legal pages (no trailing slash); empty: the installed copies")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/core/storage/installed_files.cpp
  PROPERTIES COMPILE_DEFINITIONS
  "PELORA_LEGAL_BASE_URL=\"${PELORA_LEGAL_BASE_URL}\";PELORA_INSTALL_DATADIR=\"${CMAKE_INSTALL_FULL_DATADIR}\"")
