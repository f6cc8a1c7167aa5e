qx_add_bench(bench_measure
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_measure.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/range_levels.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/point_list.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/crossing_engine.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/range_engine.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/parameter_engine.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/valuetext.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/bufnumeric.cpp
  LIBS qxcom qxplatform)
