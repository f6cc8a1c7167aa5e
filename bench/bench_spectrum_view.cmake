# The spectrum window: repaint, updates in Continuous on the emulated card,
# cursor drag; the control and the buffer libraries are loaded by class id.
qx_add_bench(bench_spectrum_view
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_spectrum_view.cpp
  LIBS appui)
add_dependencies(bench_spectrum_view mockcard bufcore spectro tracelet)
