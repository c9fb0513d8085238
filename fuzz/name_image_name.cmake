qbx_fuzz_target(name_image_name SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/name_image_name.cc LIBS qbx_server_nameimage)
