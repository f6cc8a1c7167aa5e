qx_add_bench(bench_edit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_edit.cpp LIBS appdisplay appmodel)
add_dependencies(bench_edit bufcore)
