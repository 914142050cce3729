# tests of the PRIORA body-electronics window (karvel/body/EPPrioraForm, EPPThread, AnswerEPP)
suite_add_test(karvel_priora_decoder_test
  SOURCES priora_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)
