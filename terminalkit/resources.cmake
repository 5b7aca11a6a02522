# The resource folder share/norvo/TerminalKit, laid out in the build folder as
# it is installed, so that programs and tests find it beside themselves:
# our own themes and licence manifest from resources/, the font files of
# Debian's font packages linked into Fonts/, and the packages' copyright
# files copied as the fonts' licence texts.
set(tk_out ${PROJECT_BINARY_DIR}/share/norvo/TerminalKit)
set(tk_src ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(tk_outputs "")

file(GLOB_RECURSE tk_files CONFIGURE_DEPENDS RELATIVE ${tk_src} ${tk_src}/*)
foreach(rel IN LISTS tk_files)
  add_custom_command(OUTPUT ${tk_out}/${rel}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tk_src}/${rel} ${tk_out}/${rel}
    DEPENDS ${tk_src}/${rel} VERBATIM)
  list(APPEND tk_outputs ${tk_out}/${rel})
endforeach()

# <name in the folder>=<file of a Debian package>; `make deps` installs them.
file(GLOB tk_d2coding /usr/share/fonts/truetype/naver-d2coding/D2Coding*.ttc)
list(SORT tk_d2coding)
list(GET tk_d2coding -1 tk_d2coding_last)
set(tk_fonts
  Fonts/JetBrainsMono-Regular.ttf=/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
  Fonts/JetBrainsMono-Bold.ttf=/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf
  Fonts/JetBrainsMono-Italic.ttf=/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Italic.ttf
  Fonts/JetBrainsMono-BoldItalic.ttf=/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf
  Fonts/FiraCode-Regular.ttf=/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf
  Fonts/FiraCode-Bold.ttf=/usr/share/fonts/truetype/firacode/FiraCode-Bold.ttf
  Fonts/D2Coding.ttc=${tk_d2coding_last}
  Fonts/TovrelSymbols.ttf=/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf)
set(tk_licences
  Licences/JetBrainsMono.txt=/usr/share/doc/fonts-jetbrains-mono/copyright
  Licences/FiraCode.txt=/usr/share/doc/fonts-firacode/copyright
  Licences/FontAwesome.txt=/usr/share/doc/fonts-font-awesome/copyright
  Fonts/D2Coding-OFL.txt=/usr/share/doc/fonts-naver-d2coding/copyright)

foreach(pair IN LISTS tk_fonts tk_licences)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 rel)
  list(LENGTH pair n)
  set(from "")
  if(n GREATER 1)
    list(GET pair 1 from)
  endif()
  if(NOT from OR NOT EXISTS ${from})
    message(WARNING "TerminalKit: ${rel} is left out: its Debian package is not installed (make deps)")
    continue()
  endif()
  if(rel MATCHES "\\.txt$")
    add_custom_command(OUTPUT ${tk_out}/${rel}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${tk_out}/${rel}
      DEPENDS ${from} VERBATIM)
  else()
    add_custom_command(OUTPUT ${tk_out}/${rel}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${tk_out}/Fonts
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${from} ${tk_out}/${rel}
      VERBATIM)
  endif()
  list(APPEND tk_outputs ${tk_out}/${rel})
endforeach()

add_custom_target(terminalkit_resources ALL DEPENDS ${tk_outputs})
add_dependencies(norvo_terminalkit terminalkit_resources)
