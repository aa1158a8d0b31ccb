# Writes the page as the app serves it: index.html with its style sheet and scripts written into
# it, so that the web view reads one document instead of asking the native side for five files
# one after another before the first screen. A script marked data-browser-only (the stand-in for
# the native side in a plain browser) is left out.
#
#   cmake -DWEB=manager/web -DOUT=build/.../index.html -P one-document.cmake

function(read_inlined name kind closing result)
    file(READ "${WEB}/${name}" content)
    string(TOLOWER "${content}" lower)
    string(FIND "${lower}" "${closing}" inside)
    if(NOT inside EQUAL -1)
        message(FATAL_ERROR "${name} holds \"${closing}\", which would end its ${kind} element early")
    endif()
    set(${result} "${content}" PARENT_SCOPE)
endfunction()

file(READ "${WEB}/index.html" page)

string(REGEX MATCHALL "<link rel=\"stylesheet\" href=\"[^\"]+\">" sheets "${page}")
string(REGEX MATCHALL "<script src=\"[^\"]+\"[^>]*></script>" scripts "${page}")
string(REGEX MATCHALL "<link[^>]*stylesheet|<script" referred "${page}")
list(LENGTH sheets sheet_count)
list(LENGTH scripts script_count)
list(LENGTH referred referred_count)
math(EXPR written "${sheet_count} + ${script_count}")
if(NOT written EQUAL referred_count)
    message(FATAL_ERROR "index.html has a script or style sheet in a form this step does not write into it")
endif()

foreach(tag IN LISTS sheets)
    string(REGEX REPLACE ".*href=\"([^\"]+)\".*" "\\1" name "${tag}")
    read_inlined("${name}" "style" "</style" css)
    string(REPLACE "${tag}" "<style>\n${css}</style>" page "${page}")
endforeach()

foreach(tag IN LISTS scripts)
    if(tag MATCHES "data-browser-only")
        string(REPLACE "${tag}\n" "" page "${page}")
        continue()
    endif()
    string(REGEX REPLACE ".*src=\"([^\"]+)\".*" "\\1" name "${tag}")
    read_inlined("${name}" "script" "</script" js)
    string(REPLACE "${tag}" "<script>\n${js}</script>" page "${page}")
endforeach()

file(WRITE "${OUT}.part" "${page}")
file(RENAME "${OUT}.part" "${OUT}")
