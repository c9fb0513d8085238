qbx_fuzz_target(regsvc_datagram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/regsvc_datagram.cc LIBS qbx_server_regsvc_wire)
