# The trace's polylines: screen points of deep records per paint.
qx_add_bench(bench_trace SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_trace.cpp LIBS appdisplay)
