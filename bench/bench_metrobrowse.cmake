qx_add_bench(bench_metrobrowse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_metrobrowse.cpp LIBS metrobrowse_core)
