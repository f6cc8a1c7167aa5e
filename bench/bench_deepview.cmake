# The deep-memory overview's redraws and whole frame, over decimated images
# made by the capture rig's scripted driver.
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_deepview SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_deepview.cpp
    LIBS appmodel_testsupport appdisplay Qt6::Widgets)
  add_dependencies(bench_deepview bufcore)
endif()
