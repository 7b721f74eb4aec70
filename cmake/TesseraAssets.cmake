# The launcher's and the presenter's files beside the executable, in
# ${PROJECT_BINARY_DIR}/assets:
#  - fonts/: links to the fonts Debian's packages install (scripts/setup.sh
#    installs fonts-lato, fonts-noto-core and fonts-noto-cjk), under the names
#    the launcher looks for. No font file is kept in this repository. A face
#    whose package is missing gets no link and the launcher falls back (the
#    Latin face to Dear ImGui's built-in font; the merged faces are skipped).
#    The links are refreshed at every configure, which scripts/run.sh runs.
#  - shaders/: the presets shipped in assets/shaders, copied at every build.

set(TESSERA_FONT_DIRS /usr/share/fonts/truetype /usr/share/fonts/opentype CACHE STRING
    "Folders searched for the launcher's Debian fonts")

# name in assets/fonts | file below one of TESSERA_FONT_DIRS
set(_tessera_fonts
    "LatoLatin-Regular.ttf|lato/Lato-Regular.ttf"
    # A collection: its first face is the Japanese one, which Dear ImGui loads.
    "NotoSansJP-Subset.ttf|noto/NotoSansCJK-Regular.ttc"
    "NotoSansSymbols2-Regular.ttf|noto/NotoSansSymbols2-Regular.ttf")
# "OpenMoji-black-glyf.ttf" (the outline emoji face) has no Debian package and
# is left out; emoji then come from the colour sprites or are not drawn.

set(_tessera_font_out ${PROJECT_BINARY_DIR}/assets/fonts)
file(MAKE_DIRECTORY ${_tessera_font_out})
set(TESSERA_FONTS_MISSING "")
foreach(entry ${_tessera_fonts})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 rel)
  set(found "")
  foreach(dir ${TESSERA_FONT_DIRS})
    if(NOT found AND EXISTS ${dir}/${rel})
      set(found ${dir}/${rel})
    endif()
  endforeach()
  file(REMOVE ${_tessera_font_out}/${name})
  if(found)
    file(CREATE_LINK ${found} ${_tessera_font_out}/${name} SYMBOLIC)
  else()
    list(APPEND TESSERA_FONTS_MISSING ${name})
  endif()
endforeach()
if(TESSERA_FONTS_MISSING)
  message(STATUS "Launcher fonts not found (run scripts/setup.sh): ${TESSERA_FONTS_MISSING}")
endif()

add_custom_target(tessera_assets ALL
                  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets/shaders
                          ${PROJECT_BINARY_DIR}/assets/shaders
                  COMMENT "Shader presets beside the executable")
