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
    if(KESTRUNE_LIBRARY_HEADERS)
      kestrune_library_headers(${name} ${KESTRUNE_LIBRARY_HEADERS})
    endif()
  else()
    # A folder that has no sources yet still gives a target that its users can link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# kestrune_library_headers(TARGET KIND [OPTIONS...]): TARGET's sources begin with the common headers of its kind of
# library, compiled once (cmake/headers/<KIND>LibraryHeaders.h) with only the macros and options every such library
# has: the compiler takes a precompiled header only where the macros it was made with are the same. KIND Core: the
# standard library and nlohmann's JSON; KIND Qt: those, Qt Core's macros, and the include folders of the other
# modules the header reads. kestrune_library() calls it with the KESTRUNE_LIBRARY_HEADERS of the library's folder.
# OPTIONS: compile options of the library that define macros the headers look at (-pthread defines _REENTRANT,
# -fopenmp _OPENMP), which its libraries' flags give it; called again with them, the library reads a header made
# with the same options, shared with the others that have them. The compiler warns of a precompiled header it
# cannot use (-Winvalid-pch).
# A source file compiled with options of its own (-O3) reads its headers itself (SKIP_PRECOMPILE_HEADERS).
# KESTRUNE_LIBRARY_PCH=OFF reads the headers in every file instead, as the release and fuzz builds do: there a file
# that uses a header it does not include fails to compile.
option(KESTRUNE_LIBRARY_PCH "Precompile the libraries' common headers" ON)
function(kestrune_library_headers target kind)
  if(NOT KESTRUNE_LIBRARY_PCH)
    return()
  endif()
  string(TOLOWER "${kind}" lower)
  set(headers "kestrune_${lower}_library_headers")
  foreach(option IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${option}" suffix)
    string(APPEND headers "${suffix}")
  endforeach()
  if(NOT TARGET ${headers})
    add_library(${headers} OBJECT "${PROJECT_SOURCE_DIR}/cmake/headers/${kind}LibraryHeaders.cpp")
    target_compile_options(${headers} PRIVATE ${ARGN})
    # Made as the libraries are compiled: position-independent where they are shared libraries (Qt's libraries
    # make every Qt target so), and without the warning that their unity batches leave out.
    if(KESTRUNE_SHARED_LIBS)
      set_target_properties(${headers} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    if(KESTRUNE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${headers} PRIVATE -Wno-subobject-linkage)
    endif()
    find_package(nlohmann_json REQUIRED)
    target_include_directories(${headers} SYSTEM PRIVATE
      $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_INCLUDE_DIRECTORIES>)
    if(kind STREQUAL "Qt")
      target_link_libraries(${headers} PRIVATE Qt6::Core)
      # The include folders of what the header reads, without their targets' macros.
      foreach(module Qt6::Gui Qt6::Network QCoro6::Core QCoro6::Network)
        target_include_directories(${headers} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
    endif()
    target_precompile_headers(${headers} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/headers/${kind}LibraryHeaders.h")
  endif()
  set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${headers})
endfunction()

# kestrune_load_own_libraries_first(): with KESTRUNE_SHARED_LIBS, every program whose process holds the web engine
# (a Qt6::WebEngine* target among what it links, directly or through other targets) records the libraries of
# ours that it loads ahead of every other library, so that they come first in the order the dynamic loader
# searches. The first library loaded that defines a symbol serves the whole process, and libQt6WebEngineCore
# exports standard-library template instances (shared_ptr control blocks, thread states) built without run-time
# type information: serving ours, their virtual tables fail the undefined-behaviour sanitizer's type checks (the
# media library's make_shared<std::vector<std::uint8_t>> of a rendered frame, for one).
# The loader takes a program's own libraries first and theirs after them, level by level, so a library of ours
# that only a library of ours records can come after the engine unless the program records it. Link options come
# before the objects and libraries on the link line, and a program records its libraries in that order; they are
# recorded whether or not the program itself takes symbols from them (--as-needed). Called once, at the end of
# the top folder's list, when every target is known.
function(kestrune_load_own_libraries_first)
  if(NOT KESTRUNE_SHARED_LIBS)
    return()
  endif()
  get_property(own GLOBAL PROPERTY KESTRUNE_SHARED_LIBRARIES)
  _kestrune_directory_targets(targets "${PROJECT_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _kestrune_link_closure(closure web_engine ${target})
    if(NOT web_engine)
      continue()
    endif()
    set(first "")
    foreach(lib IN LISTS own)
      if(lib IN_LIST closure)
        list(APPEND first "$<TARGET_FILE:${lib}>")
      endif()
    endforeach()
    # One group: CMake drops an option that is already on the line, which a --pop-state of another group is.
    list(JOIN first " " first)
    target_link_options(${target} PRIVATE "SHELL:LINKER:--push-state,--no-as-needed ${first} LINKER:--pop-state")
  endforeach()
endfunction()

# Every target defined in DIR and the folders below it.
function(_kestrune_directory_targets out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kestrune_directory_targets(sub_targets "${sub}")
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets that TARGET links at run time, directly or through others (a shared library's private libraries
# too: the loader loads them), and whether a Qt6::WebEngine* target is among them. Imported targets that this
# folder does not see are left out; the web engine's are known by their names.
function(_kestrune_link_closure out_closure out_web_engine target)
  set(closure "")
  set(web_engine FALSE)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^Qt6?::WebEngine")
      set(web_engine TRUE)
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST closure)
      continue()
    endif()
    list(APPEND closure ${item})
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(deps "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface_deps ${item} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps interface_deps)
      # The private libraries of a static library, and the marks of a target_link_libraries() call made in
      # another folder than the target's.
      if(dep MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(dep "${CMAKE_MATCH_1}")
      endif()
      if(dep MATCHES "^::@" OR dep MATCHES "[$]<" OR dep MATCHES "-NOTFOUND$")
        continue()
      endif()
      list(APPEND queue ${dep})
    endforeach()
  endwhile()
  set(${out_closure} ${closure} PARENT_SCOPE)
  set(${out_web_engine} ${web_engine} PARENT_SCOPE)
endfunction()

# kestrune_test_headers(TARGET KIND): TARGET's sources begin with the common headers of their kind of test program,
# compiled once (tests/support/main/<KIND>TestHeaders.h) with only the macros every such program has: the
# compiler takes a precompiled header only where the macros it was made with are the same. KIND Qt: GoogleTest,
# Qt Core's and Gui's macros, and the include folders of the other modules the header reads; KIND Core: GoogleTest
# and the standard library. PIC: TARGET is compiled position-independent (a plain test program of a Qt library, which
# Qt makes so), and so is the header it reads: the compiler takes a precompiled header only where that is the same.
# KESTRUNE_TEST_PCH=OFF reads the headers in every file instead.
option(KESTRUNE_TEST_PCH "Precompile the test programs' common headers" ON)
function(kestrune_test_headers target kind)
  if(NOT KESTRUNE_TEST_PCH)
    return()
  endif()
  string(TOLOWER "${kind}" lower)
  set(headers "kestrune_${lower}_test_headers")
  if("PIC" IN_LIST ARGN)
    string(APPEND headers "_pic")
  endif()
  if(NOT TARGET ${headers})
    add_library(${headers} OBJECT "${PROJECT_SOURCE_DIR}/tests/support/main/${kind}TestHeaders.cpp")
    if("PIC" IN_LIST ARGN)
      set_target_properties(${headers} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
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
function(kestrune_tests dir)
  cmake_parse_arguments(ARG "QT" "MAIN;ASAN_OPTIONS_EXTRA" "" ${ARGN})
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
      # A test program of a library that links Qt is compiled position-independent, as Qt asks of its users.
      _kestrune_link_closure(closure web_engine ${target})
      if("Qt6::Core" IN_LIST closure)
        kestrune_test_headers(${target} Core PIC)
      else()
        kestrune_test_headers(${target} Core)
      endif()
      set(env "")
    endif()
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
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
