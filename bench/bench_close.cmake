# The real program in its own process: close times and the wait's processor time.
qx_add_bench(bench_close
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_close.cpp
)
add_dependencies(bench_close quillscan mockcard bufcore spectro)
