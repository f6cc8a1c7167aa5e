qx_add_bench(bench_generator
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_generator.cpp
  LIBS appmodel appsignals eqparsercore sy3300ctrl)
add_dependencies(bench_generator eqparser mockgen bufcore)
