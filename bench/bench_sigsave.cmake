qx_add_bench(bench_sigsave SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sigsave.cpp
  LIBS appsignals appcore qxplatform)
