# Writes the AppStream metainfo from its template: cmake -DINPUT=… -DOUTPUT=… -DVERSION=…
# -DRELEASE_DATE=… [-DSCREENSHOT_BASE_URL=https://… -DSCREENSHOT_FILES=a.png;b.png] -P this.
# The screenshots are listed only when a public base address for them is given.
set(PELORA_METAINFO_SCREENSHOTS "")
if(SCREENSHOT_BASE_URL)
  set(kind " type=\"default\"")
  string(APPEND PELORA_METAINFO_SCREENSHOTS "  <screenshots>\n")
  foreach(shot ${SCREENSHOT_FILES})
    string(APPEND PELORA_METAINFO_SCREENSHOTS
      "    <screenshot${kind}>\n"
      "      <image>${SCREENSHOT_BASE_URL}/${shot}</image>\n"
      "    </screenshot>\n")
    set(kind "")
  endforeach()
  string(APPEND PELORA_METAINFO_SCREENSHOTS "  </screenshots>\n")
endif()
set(PROJECT_VERSION ${VERSION})
set(PELORA_RELEASE_DATE ${RELEASE_DATE})
configure_file(${INPUT} ${OUTPUT} @ONLY)
