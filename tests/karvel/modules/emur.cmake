# tests of the ЭМУР power-steering window and what both steering windows share
suite_add_test(karvel_emur_charts_test QT
  SOURCES emur_charts_test.cpp
  LIBS karvel_ui
  TIMEOUT 60)
