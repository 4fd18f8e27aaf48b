# Strict warnings for the project's own targets only; third-party headers come
# in as system includes and stay quiet.
function(vantrel_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
