# The capture engine's benchmark drives the capture rig of the tests (the
# scripted driver and the emulator through the switcher).
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_capture SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_capture.cpp LIBS appmodel_testsupport)
endif()
