# tests of the airbag unit (karvel/modules/PB*, AnswerPB*)
suite_add_test(karvel_pb_decoder_test QT
  SOURCES pb_decoder_test.cpp
  LIBS karvel_ui Qt6::Test
  TIMEOUT 60)

suite_add_test(karvel_pb_window_test QT
  SOURCES pb_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 180)
target_compile_definitions(karvel_pb_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
