qbx_fuzz_target(tftp_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tftp_request.cc LIBS qbx_server_tftp_wire)
