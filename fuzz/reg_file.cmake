qbx_fuzz_target(reg_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reg_file.cc LIBS qbx_reg_file)
