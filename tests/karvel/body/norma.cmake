# tests of the Kalina NORMA body-electronics window (karvel/body/epnorma, EPNORMAThread, AnswerEPNorma)
suite_add_test(karvel_norma_decoder_test
  SOURCES norma_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)
