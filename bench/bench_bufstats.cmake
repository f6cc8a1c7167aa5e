qx_add_bench(bench_bufstats SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_bufstats.cpp LIBS bufcore)
