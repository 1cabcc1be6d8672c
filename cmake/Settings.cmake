# The built-in settings of a build, written where the launcher's code
# (launcher/settings_build.h) and the version resource of each executable
# (res/settings.h) read them: one set of values for both. `dir` is the
# generated folder they go to; the ORV_* variables in scope are the values.
# Each text is escaped for the language that reads it, so a quote or a
# backslash in a value stays that character.
function(orv_configure_settings dir)
  foreach(name SERVER_HOST LOBBY_ARGUMENT EXTRA_EDITOR_ARGUMENTS PLATFORM_DIR_NAME EDITOR_EXE_NAME)
    string(REPLACE "\\" "\\\\" escaped "${ORV_${name}}")
    string(REPLACE "\"" "\\\"" ORV_${name}_CXX "${escaped}")
    # A resource script doubles a quote in a string.
    string(REPLACE "\"" "\"\"" ORV_${name}_RC "${escaped}")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/launcher/settings_build.h.in ${dir}/launcher/settings_build.h @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/res/settings.h.in ${dir}/res/settings.h @ONLY)
endfunction()
