qx_add_bench(bench_cardemu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_cardemu.cpp
  LIBS relay cardemu_core)
add_dependencies(bench_cardemu mockcard)
