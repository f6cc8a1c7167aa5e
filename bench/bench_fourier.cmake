qx_add_bench(bench_fourier SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fourier.cpp LIBS spectrocore)
