# The display refresh as the GUI thread feels it (the capture rig's emulator
# and fakes), and the frames of the program on the emulated card.
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_refresh
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_refresh.cpp
    LIBS appui appmodel_testsupport)
  add_dependencies(bench_refresh mockcard bufcore spectro)
endif()
