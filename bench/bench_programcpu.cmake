# The program's processor time while live and while waiting, in one process.
qx_add_bench(bench_programcpu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_programcpu.cpp
  LIBS appui)
add_dependencies(bench_programcpu mockcard bufcore spectro tracelet)
