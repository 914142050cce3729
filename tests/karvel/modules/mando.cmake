# tests of the ЭМУР MANDO power-steering window
suite_add_test(karvel_mando_window_test QT
  SOURCES mando_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_mando_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
