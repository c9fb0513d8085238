qbx_fuzz_target(playlist_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playlist_file.cc LIBS qbx_uiengine_playlist)
