qx_add_bench(bench_scopeview
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scopeview.cpp
  LIBS appdisplay Qt6::Widgets)
