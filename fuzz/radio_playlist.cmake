qbx_fuzz_target(radio_playlist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/radio_playlist.cc LIBS radio_files)
