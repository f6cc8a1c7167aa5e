qx_add_bench(bench_display
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_display.cpp
  LIBS appdisplay Qt6::Widgets)
# Signal-file channels create their buffer objects in the buffer library.
add_dependencies(bench_display bufcore)
