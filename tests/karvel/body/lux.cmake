# Kalina LUX body electronics: the decoder and schedule without a window, and
# the window against the simulated unit.
suite_add_test(karvel_lux_decoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lux_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_lux_window_test QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lux_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_lux_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
