qbx_fuzz_target(zelfread_spans SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zelfread_spans.cc LIBS qbx_zelfread_engine)
