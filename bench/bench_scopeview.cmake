qx_add_bench(bench_scopeview
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scopeview.cpp
  LIBS appdisplay Qt6::Widgets)
# Signal-file channels create their buffer objects in the buffer library.
add_dependencies(bench_scopeview bufcore)
