# tests of the АПС6.1 immobilizer (karvel/modules/aps61form, EAPS61Thread, AnswerAPS61)
suite_add_test(karvel_aps61_decoder_test
  SOURCES aps61_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_aps61_window_test QT
  SOURCES aps61_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_aps61_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
