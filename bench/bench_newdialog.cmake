# The New dialog on the emulated card's system, its playback search and the
# wait dialog.
qx_add_bench(bench_newdialog
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_newdialog.cpp
  LIBS appui Qt6::Test)
add_dependencies(bench_newdialog mockcard bufcore spectro tracelet)
