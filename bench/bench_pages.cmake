# The property pages of the docked bars in the program on the emulated card.
qx_add_bench(bench_pages
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_pages.cpp
  LIBS appui Qt6::Test)
add_dependencies(bench_pages mockcard bufcore spectro tracelet)
