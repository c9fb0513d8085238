qbx_fuzz_target(smb_conf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/smb_conf.cc LIBS qbx_share)
