qbx_fuzz_target(client_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_messages.cc LIBS qbx_uiengine_screen)
