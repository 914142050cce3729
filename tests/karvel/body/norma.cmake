# tests of the Kalina NORMA body-electronics window (karvel/body/epnorma, EPNORMAThread, AnswerEPNorma)
suite_add_test(karvel_norma_decoder_test
  SOURCES norma_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)

suite_add_test(karvel_norma_window_test QT
  SOURCES norma_window_test.cpp
  LIBS karvel_ui kline_sim Qt6::Test
  TIMEOUT 120)
target_compile_definitions(karvel_norma_window_test PRIVATE KLINE_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/support/scripts")
