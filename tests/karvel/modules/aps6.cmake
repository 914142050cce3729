# tests of the АПС6 immobilizer (karvel/modules/aps6form, EAPS6Thread, AnswerAPS6)
suite_add_test(karvel_aps6_decoder_test
  SOURCES aps6_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)
