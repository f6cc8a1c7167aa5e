qx_add_bench(bench_measure SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_measure.cpp LIBS bufcore_internal)
