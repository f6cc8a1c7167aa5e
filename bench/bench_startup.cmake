qx_add_bench(bench_startup
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_startup.cpp
  LIBS appui)
add_dependencies(bench_startup mockcard bufcore spectro)
