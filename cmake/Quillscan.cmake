# Build helpers shared by every folder.

# Adds every immediate child folder of the current source folder that has a
# CMakeLists.txt, in name order, so that each area owns its own folders.
function(qx_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A shared library looked up by name at run time: the file name is the
# SONAME (no version suffix), hidden symbols by default.
function(qx_shared_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A component library: a shared library that serves classes through the
# component layer and exports its four server entry points under their plain
# C names, which every component library shares. Calls inside the library
# bind to its own definitions, never to a sibling's of the same name.
function(qx_component_library name)
  qx_shared_library(${name} ${ARGN})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

# qx_add_test(<target> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [TIMEOUT <seconds>])
# A GoogleTest executable; every test case runs in its own process with its
# own temporary QUILLSCAN_HOME and the sanitizer defaults (see
# tests/support/test_main.cpp). Executables
# labelled "concurrency" are also built by the target concurrency_tests, which
# the ThreadSanitizer stage of scripts/test builds and runs. A test case may
# take 120 s unless TIMEOUT gives more (a whole-program run over many
# setups on a loaded machine with the sanitizers).
function(qx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qx_test_main GTest::gtest GTest::gmock ${T_LIBS})
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels none)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${labels}"
      TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# qx_add_bench(<target> SOURCES <files...> [LIBS <targets...>])
# Each benchmark executable names the program to the platform layer at start
# (app/core/programnames_at_start.cpp).
function(qx_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${CMAKE_SOURCE_DIR}/app/core/programnames_at_start.cpp)
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main qxplatform ${B_LIBS})
endfunction()

# qx_add_fuzzer(<target> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target (QX_FUZZ builds only); built by the target fuzz_targets,
# which scripts/fuzz-smoke builds and runs. Each names the program to the
# platform layer at start (app/core/programnames_at_start.cpp).
function(qx_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/sanitizer_defaults.cpp
                 ${CMAKE_SOURCE_DIR}/app/core/programnames_at_start.cpp)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE qxplatform ${F_LIBS})
  add_dependencies(fuzz_targets ${name})
endfunction()

# qx_install_programs(<targets...>): programs installed into bin/; they find
# the libraries through their run path, in lib/quillscan/ when installed and
# beside themselves in the build tree.
function(qx_install_programs)
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/${QX_LIBDIR_FROM_BINDIR};$ORIGIN")
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${QX_INSTALL_BINDIR} COMPONENT Runtime)
endfunction()

# qx_install_libraries(<targets...>): shared libraries installed into
# lib/quillscan/, the folder the programs link from and load by name from.
function(qx_install_libraries)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${QX_INSTALL_LIBDIR} COMPONENT Runtime)
endfunction()
