qx_add_bench(bench_sigfile
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_sigfile.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/sigfile_header.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/sigfile_addresses.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/sigfile_rates.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/sigfile_reader.cpp
    ${CMAKE_SOURCE_DIR}/components/buffers/sigfile_writer.cpp
  LIBS qxplatform cardtables)
