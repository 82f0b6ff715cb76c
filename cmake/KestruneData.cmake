# The program's data folder (KestruneCore/platform/DataFolder.h). Installed programs go to <prefix>/bin and their
# data to <prefix>/share/kestrune, where a program finds it from its own folder (../share/kestrune):
#   share/kestrune/shaders/transitions/  the transitions' GLSL kernels (resources/shaders of the source tree)
#   share/kestrune/graphics/             the graphics pages' runtime scripts and the built-in motion runtime
#   share/kestrune/models/               the person segmentation and face detection networks and their licence
#   share/kestrune/fonts/                the caption styles' fonts and their licences
# The build tree gets the same shape when CMake configures: build/<preset>/share/kestrune links to the source
# tree's shaders and to the models and fonts that scripts/setup fetches, so that the programs one folder below the build root
# (build/<preset>/tests, build/<preset>/bench) find it as an installed program does, without KESTRUNE_DATA_DIR.
set(KESTRUNE_PROGRAM_INSTALL_DIR bin)
set(KESTRUNE_DATA_INSTALL_DIR share/kestrune)
set(KESTRUNE_BUILD_DATA_DIR "${PROJECT_BINARY_DIR}/${KESTRUNE_DATA_INSTALL_DIR}")
set(KESTRUNE_MODELS_DIR "${PROJECT_SOURCE_DIR}/build/models"
  CACHE PATH "Folder of the vision networks (scripts/setup fetches them there)")
set(KESTRUNE_FONTS_DIR "${PROJECT_SOURCE_DIR}/build/fonts"
  CACHE PATH "Folder of the caption styles' fonts (scripts/setup fetches them there)")

file(MAKE_DIRECTORY "${KESTRUNE_BUILD_DATA_DIR}")
file(CREATE_LINK "${PROJECT_SOURCE_DIR}/resources/shaders" "${KESTRUNE_BUILD_DATA_DIR}/shaders" SYMBOLIC)
file(CREATE_LINK "${KESTRUNE_MODELS_DIR}" "${KESTRUNE_BUILD_DATA_DIR}/models" SYMBOLIC)
# Older build trees had a folder of their own here.
if(IS_DIRECTORY "${KESTRUNE_BUILD_DATA_DIR}/fonts" AND NOT IS_SYMLINK "${KESTRUNE_BUILD_DATA_DIR}/fonts")
  file(REMOVE_RECURSE "${KESTRUNE_BUILD_DATA_DIR}/fonts")
endif()
file(MAKE_DIRECTORY "${KESTRUNE_FONTS_DIR}")
file(CREATE_LINK "${KESTRUNE_FONTS_DIR}" "${KESTRUNE_BUILD_DATA_DIR}/fonts" SYMBOLIC)
file(CREATE_LINK "${PROJECT_SOURCE_DIR}/resources/graphics" "${KESTRUNE_BUILD_DATA_DIR}/graphics" SYMBOLIC)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/shaders/" DESTINATION "${KESTRUNE_DATA_INSTALL_DIR}/shaders"
  FILES_MATCHING PATTERN "*.glsl")
# The graphics pages' runtime scripts, page template and the built-in motion runtime.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/graphics/" DESTINATION "${KESTRUNE_DATA_INSTALL_DIR}/graphics")
# The networks must be there when installing (a program without them has no cut-outs); the package that ships
# them carries no licence text, so the Apache-2.0 text goes beside them.
install(FILES "${KESTRUNE_MODELS_DIR}/selfie_segmentation.tflite"
              "${KESTRUNE_MODELS_DIR}/selfie_segmentation_landscape.tflite"
              "${KESTRUNE_MODELS_DIR}/face_detection_full_range.tflite"
              "${KESTRUNE_MODELS_DIR}/face_detection_short_range.tflite"
        DESTINATION "${KESTRUNE_DATA_INSTALL_DIR}/models")
set(KESTRUNE_APACHE_LICENSE /usr/share/common-licenses/Apache-2.0)
if(EXISTS "${KESTRUNE_APACHE_LICENSE}")
  install(FILES "${KESTRUNE_APACHE_LICENSE}" DESTINATION "${KESTRUNE_DATA_INSTALL_DIR}/models"
          RENAME LICENSE-Apache-2.0)
else()
  message(WARNING "${KESTRUNE_APACHE_LICENSE} is missing: an install would ship the models without their licence")
endif()
# The caption styles' fonts must be there too (captions in them would fall back to the program's font), each with
# its SIL Open Font License text.
foreach(font Bangers-Regular ArchivoBlack-Regular PressStart2P-Regular)
  install(FILES "${KESTRUNE_FONTS_DIR}/${font}.ttf" "${KESTRUNE_FONTS_DIR}/LICENSE-OFL-${font}.txt"
          DESTINATION "${KESTRUNE_DATA_INSTALL_DIR}/fonts")
endforeach()

# kestrune_install_program(TARGET [install options...]): installs a program into <prefix>/bin, beside which the
# data folder lies. Extra options (COMPONENT, EXCLUDE_FROM_ALL) go to install(TARGETS).
function(kestrune_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION "${KESTRUNE_PROGRAM_INSTALL_DIR}" ${ARGN})
endfunction()
