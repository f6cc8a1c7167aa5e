# The deep-memory view's decimated read, on the capture rig's scripted driver.
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_deepmemory SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_deepmemory.cpp LIBS appmodel_testsupport)
endif()
