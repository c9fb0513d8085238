qbx_fuzz_target(settings_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_text.cc LIBS qbx_uiengine_text)
