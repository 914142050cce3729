# karvel_ui library and the karvel program (windows).

# "option.cfg" reading and writing (plain C++).
add_library(karvel_optionfile STATIC shell/optionfile.cpp)

add_library(karvel_ui STATIC
  shell/main.cpp
  shell/option.cpp
  shell/unitwindow.cpp
  shell/about.cpp
  shell/KWP2000.cpp
  engine/choice.cpp
  engine/ECUform.cpp
  engine/IM.cpp
  body/epluks.cpp
  body/EPPrioraForm.cpp
  body/epnorma.cpp
  modules/aps6form.cpp
  modules/aps61form.cpp
  modules/EMUR.cpp
  modules/EMUR2.cpp
  modules/PB.cpp
)
target_link_libraries(karvel_ui PUBLIC karvel_link karvel_optionfile plat_ui Qt6::Widgets)

# Files shipped beside the program: the pictures, and the display font taken
# from the Debian package fonts-dseg at build time.
set(KARVEL_PICTURES main.jpg yes.jpg no.jpg)
set(KARVEL_DATA_OUTPUTS)
foreach(pic ${KARVEL_PICTURES})
  set(src ${CMAKE_SOURCE_DIR}/data/pictures/${pic})
  set(dst ${SUITE_BIN_DIR}/pictures/${pic})
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SUITE_BIN_DIR}/pictures
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
    DEPENDS ${src}
    COMMENT "Copying picture ${pic}")
  list(APPEND KARVEL_DATA_OUTPUTS ${dst})
endforeach()

find_file(KARVEL_DISPLAY_FONT DSEG7Classic-Regular.ttf
  PATHS /usr/share/fonts/truetype/dseg
  NO_DEFAULT_PATH)
if(KARVEL_DISPLAY_FONT)
  add_custom_command(OUTPUT ${SUITE_BIN_DIR}/INI/Crystal.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SUITE_BIN_DIR}/INI
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KARVEL_DISPLAY_FONT}
            ${SUITE_BIN_DIR}/INI/Crystal.ttf
    DEPENDS ${KARVEL_DISPLAY_FONT}
    COMMENT "Copying the display font to INI/Crystal.ttf")
  list(APPEND KARVEL_DATA_OUTPUTS ${SUITE_BIN_DIR}/INI/Crystal.ttf)
else()
  message(WARNING "DSEG7Classic-Regular.ttf not found (package fonts-dseg): "
                  "Karvel runs without its display font")
endif()
add_custom_target(karvel_data ALL DEPENDS ${KARVEL_DATA_OUTPUTS})

add_executable(karvel shell/karvel_app.cpp)
target_link_libraries(karvel PRIVATE karvel_ui)
set_target_properties(karvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_BIN_DIR})
add_dependencies(karvel karvel_data)
