# tests of the АПС6 immobilizer (karvel/modules/aps6form, EAPS6Thread, AnswerAPS6)
suite_add_test(karvel_aps6_decoder_test
  SOURCES aps6_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_aps6_window_test QT
  SOURCES aps6_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_aps6_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
