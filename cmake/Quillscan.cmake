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

# --- Precompiled headers ------------------------------------------------------
# One precompiled header per kind of target, built once by a small owner
# target and reused by every target of that kind (GCC only; other compilers
# build without). The headers are the ones most sources of that kind include;
# a precompiled header changes nothing but the time a compile takes, and
# -Winvalid-pch reports a target whose flags stop it being used.
#   std      the standard library
#   qtcore   + Qt Core, without Qt's keyword macros
#   gui      + Qt Gui and Qt Widgets
#   test     the standard library + GoogleTest
#   guitest  Qt Widgets + GoogleTest
set(QX_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>)
set(_qx_pch_qtcore_headers
  <QCoreApplication> <QDir> <QElapsedTimer> <QFileInfo> <QMetaObject> <QObject> <QPointer>
  <QString> <QStringList> <QThread> <QTimer> <QUrl>)
set(QX_PCH_QTCORE ${CMAKE_CURRENT_LIST_DIR}/pch_qt_no_keywords.h ${QX_PCH_STD} ${_qx_pch_qtcore_headers})
set(QX_PCH_GUI ${QX_PCH_STD} ${_qx_pch_qtcore_headers}
  <QAbstractButton> <QAction> <QApplication> <QColor> <QComboBox> <QDialog> <QFont>
  <QFontMetrics> <QHeaderView> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMdiArea> <QMenu>
  <QMouseEvent> <QPainter> <QPixmap> <QPushButton> <QRect> <QScrollBar> <QSignalBlocker>
  <QTreeWidget> <QWidget>)
set(QX_PCH_TEST ${QX_PCH_STD} <gtest/gtest.h> <gmock/gmock.h>)
set(QX_PCH_GUITEST ${QX_PCH_GUI} <gtest/gtest.h> <gmock/gmock.h>)
set(QX_PCH_LIBS_std)
set(QX_PCH_LIBS_qtcore Qt6::Core)
set(QX_PCH_LIBS_gui Qt6::Widgets)
set(QX_PCH_LIBS_test GTest::gtest GTest::gmock)
set(QX_PCH_LIBS_guitest GTest::gtest GTest::gmock Qt6::Widgets)
if(QX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QX_PCH_ACTIVE ON)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
else()
  set(QX_PCH_ACTIVE OFF)
endif()

# The owner of the precompiled header of <kind> (made on first use): an
# object library, or a program for programs without Qt (position-independent
# executables cannot use a header made for libraries).
function(_qx_pch_owner kind program out)
  set(owner qx_pch_${kind})
  if(program)
    set(owner qx_pch_${kind}_program)
  endif()
  if(NOT TARGET ${owner})
    string(TOUPPER ${kind} upper)
    set(src ${CMAKE_BINARY_DIR}/pch/${owner}.cpp)
    if(program)
      file(WRITE ${src}.in "// Owner of a precompiled header.\nint main() { return 0; }\n")
      configure_file(${src}.in ${src} COPYONLY)
      add_executable(${owner} EXCLUDE_FROM_ALL ${src})
    else()
      file(WRITE ${src}.in "// Owner of a precompiled header.\n")
      configure_file(${src}.in ${src} COPYONLY)
      add_library(${owner} OBJECT EXCLUDE_FROM_ALL ${src})
    endif()
    set_target_properties(${owner} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${owner} PRIVATE ${QX_PCH_LIBS_${kind}})
    target_precompile_headers(${owner} PRIVATE ${QX_PCH_${upper}})
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

# What the usage requirements of <target> bring: "widgets", "qt", "gtest"
# (any of them), following what its own links and their public links give.
function(_qx_uses target out)
  set(seen)
  set(uses)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item MATCHES "^-")
      continue()
    endif()
    if(item MATCHES "^\\$<LINK_LIBRARY:[^,]*,(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::Widgets$")
      list(APPEND uses widgets qt)
    elseif(item MATCHES "^Qt6::")
      list(APPEND uses qt)
    elseif(item MATCHES "^GTest::")
      list(APPEND uses gtest)
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${uses} PARENT_SCOPE)
endfunction()

# qx_apply_pch(): gives every C++ target of the tree the precompiled header
# of its kind, chosen by what it links (called once, after every target is
# defined). A target that sets its own precompiled header, or the property
# QX_NO_PCH, keeps what it has. Without precompiled headers (another
# compiler, QX_PCH off) a Qt Core target gets QT_NO_KEYWORDS as a definition
# instead: its unity units hold sources that use Qt's keywords as names.
function(qx_apply_pch)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(t DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${t})
    list(APPEND dirs ${sub})
  endwhile()
  foreach(target IN LISTS targets)
    if(target MATCHES "^qx_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(skip ${target} QX_NO_PCH)
    if(own OR reuse OR skip)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    _qx_uses(${target} uses)
    if("gtest" IN_LIST uses)
      set(kind test)
      if("widgets" IN_LIST uses)
        set(kind guitest)
      endif()
    elseif("widgets" IN_LIST uses)
      set(kind gui)
    elseif("qt" IN_LIST uses)
      set(kind qtcore)
    else()
      set(kind std)
    endif()
    if(NOT QX_PCH_ACTIVE)
      if(kind STREQUAL "qtcore")
        target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
      endif()
      continue()
    endif()
    # Qt's usage requirements make every consumer position independent;
    # other programs compile as position-independent executables.
    set(program OFF)
    if(type STREQUAL "EXECUTABLE" AND NOT "qt" IN_LIST uses)
      set(program ON)
    endif()
    _qx_pch_owner(${kind} ${program} owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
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

# qx_add_test(<group> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [TIMEOUT <seconds>])
# GoogleTest cases; every test case is a CTest entry of its own and runs in
# its own process with its own temporary QUILLSCAN_HOME and the sanitizer
# defaults (see tests/support/test_main.cpp). In the sanitizer builds the
# cases' own code is compiled at -O1 (the code under test keeps -O2; the
# sanitizers check both), unless QX_TEST_CODE_O2 is on. A case may take 120 s unless
# TIMEOUT gives more (a whole-program run over many setups on a loaded
# machine with the sanitizers).
# <group> is an object library of the sources (add_dependencies,
# target_compile_definitions and target_link_libraries apply to it as to a
# program). At the end of the folder, its groups are linked into as few
# programs as can hold them unchanged: groups of the same labels and timeout
# whose programs would link the very same libraries share one program
# (test_<folder>_<labels>, e.g. test_app_ui_concurrency; "none" for
# unlabelled cases). A group that replaces the global allocation functions
# (qx_failing_new) keeps a program of its own. Programs labelled
# "concurrency" are also built by the target concurrency_tests, which the
# ThreadSanitizer stage of scripts/test builds and runs.
function(qx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels none)
  endif()
  list(REMOVE_DUPLICATES labels)
  list(SORT labels)
  add_library(${name} OBJECT ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qx_test_main GTest::gtest GTest::gmock ${T_LIBS})
  if((QX_SANITIZE OR QX_TSAN) AND NOT QX_TEST_CODE_O2)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  endif()
  set_target_properties(${name} PROPERTIES QX_TEST_LABELS "${labels}" QX_TEST_TIMEOUT ${T_TIMEOUT})
  set_property(DIRECTORY APPEND PROPERTY QX_TEST_GROUPS ${name})
  get_property(deferred DIRECTORY PROPERTY QX_TEST_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY QX_TEST_DEFERRED ON)
    cmake_language(DEFER CALL _qx_link_test_programs)
  endif()
endfunction()

# The libraries a group's program links, as far as the targets defined so
# far tell (a target defined later stands for itself): a sorted list.
function(_qx_link_closure target out)
  set(seen)
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item MATCHES "^\\$<LINK_LIBRARY:[^,]*,(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item STREQUAL "" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
        continue()
      endif()
      get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND queue ${next})
      endif()
      get_target_property(type ${item} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(next ${item} LINK_LIBRARIES)
        if(next AND NOT type STREQUAL "SHARED_LIBRARY")
          list(APPEND queue ${next})
        endif()
      endif()
    endif()
  endwhile()
  list(SORT seen)
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Run at the end of a test folder: links its groups into programs.
function(_qx_link_test_programs)
  get_property(groups DIRECTORY PROPERTY QX_TEST_GROUPS)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" folder "${folder}")
  set(keys)
  set(programs)
  foreach(group IN LISTS groups)
    get_target_property(labels ${group} QX_TEST_LABELS)
    get_target_property(timeout ${group} QX_TEST_TIMEOUT)
    _qx_link_closure(${group} closure)
    set(key "${labels}|${timeout}|${closure}")
    if("qx_failing_new" IN_LIST closure)
      set(key "${key}|${group}")
    endif()
    string(MD5 key "${key}")
    list(FIND keys "${key}" index)
    if(index EQUAL -1)
      list(JOIN labels "_" suffix)
      set(program test_${folder}_${suffix})
      if(NOT timeout EQUAL 120)
        string(APPEND program _t${timeout})
      endif()
      set(base ${program})
      set(n 1)
      while(TARGET ${program})
        math(EXPR n "${n} + 1")
        set(program ${base}_${n})
      endwhile()
      list(APPEND keys "${key}")
      list(APPEND programs ${program})
      add_executable(${program})
      set_target_properties(${program} PROPERTIES UNITY_BUILD OFF)
      if("concurrency" IN_LIST labels)
        add_dependencies(concurrency_tests ${program})
      endif()
      # The discovered cases take one value per property (this CMake
      # flattens lists there): they get the first label here, and a program
      # of several labels gives them all to its cases once they are known.
      list(GET labels 0 first_label)
      gtest_discover_tests(${program}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES
          LABELS "${first_label}"
          TIMEOUT ${timeout}
          ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
      list(LENGTH labels label_count)
      if(label_count GREATER 1)
        set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
        set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${program}[1]_tests.cmake)
        file(WRITE ${labels_file}
          "if(EXISTS [==[${tests_file}]==])\n"
          "file(STRINGS [==[${tests_file}]==] qx_lines REGEX \"^add_test\\\\(\")\n"
          "foreach(qx_line IN LISTS qx_lines)\n"
          "  if(qx_line MATCHES \"^add_test\\\\(\\\\[=+\\\\[([^]]*)\\\\]\")\n"
          "    set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES LABELS \"${labels}\")\n"
          "  endif()\n"
          "endforeach()\n"
          "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
      endif()
    else()
      list(GET programs ${index} program)
    endif()
    # A source that another group of the program compiles already (a
    # shared helper) is compiled once.
    get_target_property(sources ${group} SOURCES)
    get_property(known TARGET ${program} PROPERTY QX_TEST_SOURCES)
    set(kept)
    foreach(src IN LISTS sources)
      get_filename_component(abs ${src} ABSOLUTE)
      if(NOT abs IN_LIST known)
        list(APPEND kept ${src})
        set_property(TARGET ${program} APPEND PROPERTY QX_TEST_SOURCES ${abs})
      endif()
    endforeach()
    set_property(TARGET ${group} PROPERTY SOURCES ${kept})
    target_link_libraries(${program} PRIVATE ${group})
    # What the group's cases load at run time (test drivers, plug-ins) is
    # built with the program, also when only the program is asked for.
    get_target_property(needs ${group} MANUALLY_ADDED_DEPENDENCIES)
    if(needs)
      add_dependencies(${program} ${needs})
    endif()
  endforeach()
endfunction()

# The start-up naming of programs whose main function is not ours (the
# benchmarks, the fuzz targets): app/core/programnames_at_start.cpp names
# the program to the platform layer before main runs. Compiled once, linked
# whole into each.
function(_qx_named_at_start out)
  if(NOT TARGET qx_named_at_start)
    add_library(qx_named_at_start OBJECT ${CMAKE_SOURCE_DIR}/app/core/programnames_at_start.cpp)
    target_link_libraries(qx_named_at_start PUBLIC qxplatform)
  endif()
  set(${out} qx_named_at_start PARENT_SCOPE)
endfunction()

# qx_add_bench(<target> SOURCES <files...> [LIBS <targets...>])
# A benchmark executable, named to the platform layer at start.
function(qx_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  _qx_named_at_start(named)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${named} benchmark::benchmark benchmark::benchmark_main qxplatform ${B_LIBS})
endfunction()

# qx_add_fuzzer(<target> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target (QX_FUZZ builds only); built by the target fuzz_targets,
# which scripts/fuzz-smoke builds and runs. Each is named to the platform
# layer at start and has the leak suppressions of fuzz/sanitizer_defaults.cpp.
function(qx_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  _qx_named_at_start(named)
  if(NOT TARGET qx_fuzz_defaults)
    add_library(qx_fuzz_defaults OBJECT ${CMAKE_SOURCE_DIR}/fuzz/sanitizer_defaults.cpp)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${named} qx_fuzz_defaults qxplatform ${F_LIBS})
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

# qx_check_archives(): every static library of the tree links whole on its
# own link interface. Which member of an archive a program takes depends on
# what the optimiser left out of line (a weak copy of a library function
# can be the member that supplies it), so a member that needs more than its
# archive's link interface brings breaks some program in some build type
# only. For each archive a shared library is linked of all its members and
# its link interface, with no undefined name allowed; the build fails where
# a member needs something else. Built with everything (the target
# archive_checks); not in builds whose sanitizer runtime a shared library
# does not link (clang's), nor in the fuzz build.
function(qx_check_archives)
  if(NOT QX_ARCHIVE_CHECKS OR QX_FUZZ
     OR ((QX_SANITIZE OR QX_TSAN) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/archive_checks/empty.cpp)
  file(WRITE ${src}.in "// Links an archive whole; see qx_check_archives.\n")
  configure_file(${src}.in ${src} COPYONLY)
  add_custom_target(archive_checks ALL)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(NOT type STREQUAL "STATIC_LIBRARY" OR imported)
        continue()
      endif()
      set(check qx_archive_check_${target})
      add_library(${check} SHARED EXCLUDE_FROM_ALL ${src})
      set_target_properties(${check} PROPERTIES
        UNITY_BUILD OFF
        QX_NO_PCH ON
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive_checks)
      target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
      target_link_options(${check} PRIVATE LINKER:--no-undefined LINKER:--strip-debug)
      add_dependencies(archive_checks ${check})
    endforeach()
  endwhile()
endfunction()
