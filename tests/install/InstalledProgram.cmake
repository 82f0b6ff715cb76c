# Installs the build into a temporary prefix, moves the prefix elsewhere, and runs the data check from there
# without KESTRUNE_DATA_DIR: the program must find the data folder beside itself, draw a shader transition, cut
# a person out and draw captions in the caption fonts installed there, and say nothing on standard error. Then, with a kernel file and a network taken out of the
# install, it must draw a dissolve and no cut-out, and name each missing file once on standard error.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DPHOTO=... [-DAPP=ON] -P InstalledProgram.cmake
foreach(var BUILD_DIR WORK_DIR PHOTO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(first "${WORK_DIR}/first")
set(moved "${WORK_DIR}/moved/elsewhere")

foreach(component "" data-check)
  set(args --install "${BUILD_DIR}" --prefix "${first}")
  if(component)
    list(APPEND args --component "${component}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${component} failed (${status}): ${errors}")
  endif()
endforeach()

set(installed share/kestrune/shaders/transitions/prelude.glsl share/kestrune/models/selfie_segmentation.tflite
    share/kestrune/models/LICENSE-Apache-2.0 share/kestrune/fonts/Bangers-Regular.ttf
    share/kestrune/fonts/LICENSE-OFL-Bangers-Regular.txt share/kestrune/HandEditor/video-embed.html
    share/kestrune/HandEditor/video-embed-files.json bin/kestrune-data-check bin/kestrune-server)
# With the app: both programs, and the desktop entries with their icon, through which the desktop hands
# kestrune: links to the app and offers the share program under "Open with".
if(APP)
  list(APPEND installed bin/kestrune bin/kestrune-share share/applications/kestrune.desktop
       share/applications/kestrune-share.desktop share/icons/hicolor/scalable/apps/kestrune.svg)
endif()
foreach(file ${installed})
  if(NOT EXISTS "${first}/${file}")
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}/moved")
file(RENAME "${first}" "${moved}")

function(run_check)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=KESTRUNE_DATA_DIR "${moved}/bin/kestrune-data-check" "${PHOTO}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message("${output}${errors}")
  set(status "${status}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed program failed (${status}): ${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "the installed program wrote to standard error: ${errors}")
endif()
string(FIND "${output}" "data folder: ${moved}/share/kestrune\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed program did not take its data from ${moved}/share/kestrune")
endif()

set(data "${moved}/share/kestrune")
file(REMOVE "${data}/shaders/transitions/kv_sdfIris.glsl" "${data}/models/selfie_segmentation.tflite")
run_check()
if(status EQUAL 0)
  message(FATAL_ERROR "the data check passed without its kernel and network")
endif()
string(CONCAT expected
  "shader transition kv_sdfIris: cannot read ${data}/shaders/transitions/kv_sdfIris.glsl (No such file or directory); drawn as a dissolve\n"
  "person segmentation: cannot read ${data}/models/selfie_segmentation.tflite: No such file or directory; pictures get no person masks\n")
if(NOT errors STREQUAL expected)
  message(FATAL_ERROR "the missing files were not named once each; standard error:\n${errors}")
endif()
string(FIND "${output}" "differ by 0 of 255" dissolve)
string(FIND "${output}" "cut-out: no person mask" noMask)
if(dissolve EQUAL -1 OR noMask EQUAL -1)
  message(FATAL_ERROR "without its kernel and network the program drew something else than a dissolve and no cut-out")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
