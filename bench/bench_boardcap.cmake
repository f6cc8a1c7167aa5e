qx_add_bench(bench_boardcap SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_boardcap.cpp
  LIBS boardcap cardtables sy3300ctrl qxplatform)
