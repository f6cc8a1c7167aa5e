qx_add_bench(bench_spectro SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_spectro.cpp LIBS spectrocore)
