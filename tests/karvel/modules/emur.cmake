# tests of the ЭМУР power-steering window and what both steering windows share
suite_add_test(karvel_emur_charts_test QT
  SOURCES emur_charts_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_emur_answers_test
  SOURCES emur_answers_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_emur_window_test QT
  SOURCES emur_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_emur_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
