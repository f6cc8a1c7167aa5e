qx_add_bench(bench_render
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_render.cpp ${CMAKE_SOURCE_DIR}/components/buffers/render_points.cpp
          ${CMAKE_SOURCE_DIR}/components/buffers/bufnumeric.cpp
  LIBS bufcore qxcom Qt6::Gui)
