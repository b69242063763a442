# Makes the bash completion of ravik-update-cli from its template and the
# option table in cli/options.cpp: every long option (with "=" where it takes
# a value), every short one, and the options whose value is a word of its own.
#   cmake -DOPTIONS=cli/options.cpp -DTEMPLATE=... -DOUTPUT=... -P completion.cmake
file(READ "${OPTIONS}" source)

string(FIND "${source}" "kLongOptions[] = {" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${OPTIONS}: no option table (kLongOptions) found")
endif()
string(SUBSTRING "${source}" ${start} -1 table)
string(FIND "${table}" "};" end)
string(SUBSTRING "${table}" 0 ${end} table)
string(REGEX MATCHALL "{\"[a-z][-a-z0-9]*\", *[a-z_]+_argument" entries "${table}")
if(NOT entries)
  message(FATAL_ERROR "${OPTIONS}: the option table has no entries that can be read")
endif()

set(words "")
set(value_options "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^{\"([-a-z0-9]+)\".*" "\\1" name "${entry}")
  string(REGEX REPLACE ".*, *([a-z]+)_argument$" "\\1" kind "${entry}")
  if(kind STREQUAL "no")
    list(APPEND words "--${name}")
  elseif(kind STREQUAL "required")
    list(APPEND words "--${name}=")
    list(APPEND value_options "--${name}")
  else()
    # The value only after "=": the next word is no value of it.
    list(APPEND words "--${name}" "--${name}=")
  endif()
endforeach()

string(REGEX MATCH "kShortOptions = \":?([A-Za-z]*)\"" found "${source}")
if(NOT found)
  message(FATAL_ERROR "${OPTIONS}: no short options (kShortOptions) found")
endif()
string(REGEX REPLACE "([A-Za-z])" "-\\1;" shorts "${CMAKE_MATCH_1}")
list(APPEND words ${shorts})

list(JOIN words " " RAVIK_CLI_OPTION_WORDS)
list(JOIN value_options " | " RAVIK_CLI_VALUE_OPTIONS)
if(RAVIK_CLI_VALUE_OPTIONS STREQUAL "")
  set(RAVIK_CLI_VALUE_OPTIONS "__none__")  # a pattern no word matches
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
