# AutoSave drives a card of the capture rig (the tests' support libraries).
if(TARGET appmodel_testsupport AND TARGET appsignals_testsupport)
  qx_add_bench(bench_autosave SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_autosave.cpp
    LIBS appmodel_testsupport appsignals_testsupport)
endif()
