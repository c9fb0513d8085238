qbx_fuzz_target(zelfread_detect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zelfread_detect.cc LIBS qbx_zelfread_engine)
