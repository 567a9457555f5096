# zephrane_require(VARIABLE WHAT DEBIAN_PACKAGE [HINT]): stops configuration
# when a find_* call left VARIABLE unset, naming what is missing and the
# Debian package that provides it, so that a packager on a fresh machine
# learns what to install from the first error instead of from a search.
function(zephrane_require variable what package)
  if(NOT ${variable})
    set(hint "")
    if(ARGC GREATER 3)
      set(hint " ${ARGV3}")
    endif()
    message(FATAL_ERROR "${what} was not found. On Debian, install the package ${package} "
                        "(apt-get install ${package}).${hint}")
  endif()
endfunction()
