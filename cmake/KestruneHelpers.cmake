# kestrune_library(NAME DIR [PUBLIC_DEPS ...] [DEPS ...]): a library made of every .cpp in DIR. Static, but
# shared with KESTRUNE_SHARED_LIBS (the test builds: a hundred and more test programs then hold only their own
# code instead of a copy of every library each).
function(kestrune_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  if(sources)
    if(KESTRUNE_SHARED_LIBS)
      add_library(${name} SHARED ${sources})
      set_property(GLOBAL APPEND PROPERTY KESTRUNE_SHARED_LIBRARIES ${name})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
    # Compiled a few files at a time (KESTRUNE_UNITY_BUILD): their common headers are read once per batch,
    # which halves the libraries' build. The files of a batch share one translation unit, so two helpers of
    # the same name in anonymous namespaces of one library do not compile: name them apart.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${KESTRUNE_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    if(KESTRUNE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch every file but the first is an included one to GCC, which then warns of each coroutine
      # frame or template that holds a type of the file's anonymous namespace, as it would in a header.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    # A folder that has no sources yet still gives a target that its users can link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# kestrune_load_own_libraries_first(TARGET): with KESTRUNE_SHARED_LIBS, the program TARGET loads every library of
# ours that exists at this point before any other library. The first library loaded that defines a symbol serves
# the whole process, and libQt6WebEngineCore exports standard-library template instances (shared_ptr control
# blocks, thread states) built without run-time type information: serving ours, they fail the undefined-behaviour
# sanitizer's type checks. Link options come before the objects and libraries on the link line, and the order of
# loading follows it.
function(kestrune_load_own_libraries_first target)
  if(NOT KESTRUNE_SHARED_LIBS)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY KESTRUNE_SHARED_LIBRARIES)
  foreach(lib IN LISTS libraries)
    target_link_options(${target} PRIVATE "$<TARGET_FILE:${lib}>")
  endforeach()
  add_dependencies(${target} ${libraries})
endfunction()

# kestrune_test_headers(TARGET KIND): TARGET's sources begin with the common headers of their kind of test program,
# compiled once (tests/support/main/<KIND>TestHeaders.h) with only the macros every such program has: the
# compiler takes a precompiled header only where the macros it was made with are the same. KIND Qt: GoogleTest,
# Qt Core's and Gui's macros, and the include folders of the other modules the header reads; KIND Core: GoogleTest
# and the standard library. KESTRUNE_TEST_PCH=OFF reads the headers in every file instead.
option(KESTRUNE_TEST_PCH "Precompile the test programs' common headers" ON)
function(kestrune_test_headers target kind)
  if(NOT KESTRUNE_TEST_PCH)
    return()
  endif()
  string(TOLOWER "${kind}" lower)
  set(headers "kestrune_${lower}_test_headers")
  if(NOT TARGET ${headers})
    add_library(${headers} OBJECT "${PROJECT_SOURCE_DIR}/tests/support/main/${kind}TestHeaders.cpp")
    target_link_libraries(${headers} PRIVATE GTest::gtest GTest::gmock)
    if(kind STREQUAL "Qt")
      find_package(nlohmann_json REQUIRED)
      target_link_libraries(${headers} PRIVATE Qt6::Core Qt6::Gui)
      # The include folders of what the header reads, without their targets' macros.
      foreach(module Qt6::Network Qt6::Qml Qt6::Quick QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
        target_include_directories(${headers} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
    endif()
    if(KESTRUNE_SANITIZE)
      target_compile_options(${headers} PRIVATE -fno-sanitize=undefined)
    endif()
    target_precompile_headers(${headers} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/main/${kind}TestHeaders.h")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${headers})
endfunction()

# kestrune_tests(DIR [QT] LIBS...): one GoogleTest executable per test_*.cpp in DIR, registered with ctest.
# QT: the tests run inside a QGuiApplication on the offscreen platform (tests/support/main/QtTestMain.cpp).
# With KESTRUNE_SANITIZE every test executable carries the sanitizers' options: halt on the first report,
# and the LeakSanitizer suppressions of tests/sanitizers/lsan.supp (tests/support/main/SanitizerOptions.cpp).
# MAIN target: the tests' main comes from that object library instead (and they run offscreen too).
# ASAN_OPTIONS_EXTRA text: further AddressSanitizer options for these tests only (each with its reason where
# the call is made).
# OWN_LIBRARIES_FIRST: the tests load our libraries before all others (kestrune_load_own_libraries_first; for
# tests whose process holds the web engine).
function(kestrune_tests dir)
  cmake_parse_arguments(ARG "QT;OWN_LIBRARIES_FIRST" "MAIN;ASAN_OPTIONS_EXTRA" "" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/test_*.cpp")
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${dir}")
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    set(target "${prefix}_${stem}")
    if(ARG_MAIN)
      add_executable(${target} "${src}")
      target_link_libraries(${target} PRIVATE ${ARG_MAIN} ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock)
      set(env "QT_QPA_PLATFORM=offscreen")
    elseif(ARG_QT)
      if(NOT TARGET kestrune_qt_test_main)
        # Compiled once, linked into every Qt test executable.
        add_library(kestrune_qt_test_main OBJECT "${PROJECT_SOURCE_DIR}/tests/support/main/QtTestMain.cpp")
        target_link_libraries(kestrune_qt_test_main PUBLIC GTest::gtest Qt6::Gui)
        target_include_directories(kestrune_qt_test_main PRIVATE "${PROJECT_SOURCE_DIR}")
      endif()
      add_executable(${target} "${src}")
      target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} kestrune_qt_test_main GTest::gtest GTest::gmock Qt6::Gui)
      kestrune_test_headers(${target} Qt)
      set(env "QT_QPA_PLATFORM=offscreen")
    else()
      add_executable(${target} "${src}")
      target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
      kestrune_test_headers(${target} Core)
      set(env "")
    endif()
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    if(ARG_OWN_LIBRARIES_FIRST)
      kestrune_load_own_libraries_first(${target})
    endif()
    if(KESTRUNE_SANITIZE)
      # The program's code is built with both sanitizers; the test files themselves with the address
      # sanitizer only. Undefined-behaviour checks in the tests' own code would double the time it takes to
      # compile them, and the program code they include from headers is checked where the program uses it.
      target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
      set(options_target kestrune_sanitizer_options)
      if(ARG_ASAN_OPTIONS_EXTRA)
        string(MD5 extra_key "${ARG_ASAN_OPTIONS_EXTRA}")
        set(options_target "kestrune_sanitizer_options_${extra_key}")
      endif()
      if(NOT TARGET ${options_target})
        add_library(${options_target} OBJECT "${PROJECT_SOURCE_DIR}/tests/support/main/SanitizerOptions.cpp")
        target_compile_definitions(${options_target} PRIVATE
          KESTRUNE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp"
          KESTRUNE_ASAN_OPTIONS_EXTRA="${ARG_ASAN_OPTIONS_EXTRA}")
      endif()
      target_link_libraries(${target} PRIVATE ${options_target})
    endif()
    # The test cases are read from the source when CMake configures (one ctest test each), not by running
    # every program once before the tests start: that took a minute and a half of one core on every run.
    gtest_add_tests(TARGET ${target} SOURCES "${src}" TEST_LIST cases)
    if(cases)
      set_tests_properties(${cases} PROPERTIES LABELS "${prefix}" ENVIRONMENT "${env}"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endif()
  endforeach()
endfunction()
