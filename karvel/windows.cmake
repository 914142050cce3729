# karvel_ui library and the karvel program (windows).

# "option.cfg" reading and writing (plain C++).
add_library(karvel_optionfile STATIC shell/optionfile.cpp)
target_link_libraries(karvel_optionfile PUBLIC plat_text)

# Every window and thread source of the program's folders; the link's own
# files and the entry function are built apart.
file(GLOB KARVEL_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/body/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/modules/*.cpp)
foreach(f linkstate.cpp Error.cpp Comportfunc.cpp StartComm.cpp WrRdThread.cpp optionfile.cpp karvel_app.cpp)
  list(REMOVE_ITEM KARVEL_UI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/${f})
endforeach()
add_library(karvel_ui STATIC ${KARVEL_UI_SOURCES})
# The About box finds the README of the source tree when none lies beside the
# program (a shared compiler cache may make __FILE__ relative).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/shell/about.cpp PROPERTIES
  COMPILE_DEFINITIONS "KARVEL_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
target_link_libraries(karvel_ui PUBLIC karvel_link karvel_optionfile karvel_pattern karvel_engine_decoder plat_ui Qt6::Widgets)

# Files shipped beside the program: the pictures, and the display font taken
# from the Debian package fonts-dseg at build time.
set(KARVEL_PICTURES main.jpg yes.jpg no.jpg about.jpg kwp.jpg)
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
