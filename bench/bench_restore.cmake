qx_add_bench(bench_restore
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_restore.cpp
  LIBS appui)
add_dependencies(bench_restore mockcard bufcore spectro)
