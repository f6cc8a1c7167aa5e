# Frames of a system document over the capture rig's emulator.
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_system SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_system.cpp LIBS appmodel_testsupport)
endif()
