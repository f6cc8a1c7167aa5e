qx_add_bench(bench_watch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_watch.cpp LIBS bufcore appmodel)
add_dependencies(bench_watch bufcore)
