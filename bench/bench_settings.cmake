qx_add_bench(bench_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_settings.cpp LIBS appcore)
