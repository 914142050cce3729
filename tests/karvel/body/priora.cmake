# tests of the PRIORA body-electronics window (karvel/body/EPPrioraForm, EPPThread, AnswerEPP)
suite_add_test(karvel_priora_decoder_test
  SOURCES priora_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_priora_window_test QT
  SOURCES priora_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_priora_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
