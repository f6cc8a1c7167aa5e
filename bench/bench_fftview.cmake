# The spectrum window: repaint, updates in Continuous on the emulated card,
# cursor drag; the control and the buffer libraries are loaded by class id.
qx_add_bench(bench_fftview
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fftview.cpp
  LIBS appui)
add_dependencies(bench_fftview mockcard bufcore spectro tracelet)
