qx_add_bench(bench_sigfile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sigfile.cpp LIBS bufcore_internal)
