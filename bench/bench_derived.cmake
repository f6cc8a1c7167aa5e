qx_add_bench(bench_derived SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_derived.cpp LIBS appsignals spectrocore)
