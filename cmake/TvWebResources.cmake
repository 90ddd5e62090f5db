# The program resources of the HTTP server: the files of service/web and
# Debian's installed jQuery and jQuery UI, embedded under their resource ids.
#
# tv_web_resources(<out-var>): adds the build step and sets <out-var> to the
# generated source file.

set(TV_JQUERY_DIR "/usr/share/javascript/jquery" CACHE PATH "Debian's jQuery files")
set(TV_JQUERY_UI_DIR "/usr/share/javascript/jquery-ui" CACHE PATH "Debian's jQuery UI files")

function(tv_web_resources out_var)
  set(web ${PROJECT_SOURCE_DIR}/service/web)
  set(theme ${TV_JQUERY_UI_DIR}/themes/base)
  set(resources
    101=${web}/index.html
    102=${web}/favicon.ico
    103=${TV_JQUERY_DIR}/jquery.min.js
    104=${TV_JQUERY_UI_DIR}/jquery-ui.min.js
    105=${theme}/jquery-ui.min.css
    106=${web}/logo.png
    107=${theme}/images/ui-icons_444444_256x240.png
    108=${theme}/images/ui-icons_555555_256x240.png
    109=${theme}/images/ui-icons_777620_256x240.png
    110=${theme}/images/ui-icons_777777_256x240.png
    111=${theme}/images/ui-icons_cc0000_256x240.png
    112=${theme}/images/ui-icons_ffffff_256x240.png
    113=${web}/images/select.png
    114=${web}/images/wait.gif)
  set(files "")
  foreach(pair IN LISTS resources)
    string(REGEX REPLACE "^[0-9]+=" "" path "${pair}")
    list(APPEND files "${path}")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/WebResources.cpp)
  # '|' separates the pairs on the command line, where ';' would not survive.
  string(REPLACE ";" "|" resources_arg "${resources}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DRESOURCES=${resources_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding the web resources"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
