# The data model's benchmark: a channel's sample statistics and its text
# export (it uses the fake display and system of the model tests).
if(TARGET appmodel_testsupport)
  qx_add_bench(bench_model SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_model.cpp LIBS appmodel_testsupport)
endif()
