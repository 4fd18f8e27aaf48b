# Strict warnings for the project's own targets only; third-party headers come
# in as system includes and stay quiet. They stop the build only with
# VANTREL_WERROR (on when this is the top-level project), so that a newer
# compiler's new warning cannot break a parent project's build.
function(vantrel_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(VANTREL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
