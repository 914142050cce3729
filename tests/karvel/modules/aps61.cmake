# tests of the АПС6.1 immobilizer (karvel/modules/aps61form, EAPS61Thread, AnswerAPS61)
suite_add_test(karvel_aps61_decoder_test
  SOURCES aps61_decoder_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)
