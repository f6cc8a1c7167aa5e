# The spectrum display control painting a spectrum, created by class id (the
# component layer loads libtracelet and libbufcore).
qx_add_bench(bench_tracelet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_tracelet.cpp LIBS qxcom Qt6::Widgets)
add_dependencies(bench_tracelet tracelet bufcore)
