# Warnings for our own targets only; third-party headers come in as system includes.
function(squashling_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(SQUASHLING_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
