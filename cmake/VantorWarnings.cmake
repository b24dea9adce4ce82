# The warnings JUCE recommends for GCC and Clang, as errors, for the project's own sources only:
# JUCE's module sources compile inside the plug-in target and keep their own settings.
set(VANTOR_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wstrict-aliasing -Wuninitialized -Wunused-parameter -Wsign-compare
    -Wsign-conversion -Wunreachable-code -Wcast-align -Wno-implicit-fallthrough -Wno-ignored-qualifiers
    -Wswitch-enum -Wredundant-decls -Wno-strict-overflow -Wshadow -Wfloat-equal
    -Wmissing-field-initializers -Woverloaded-virtual -Wreorder -Wzero-as-null-pointer-constant
    -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND VANTOR_WARNING_FLAGS -Wno-maybe-uninitialized -Wno-multichar)
endif()

# Whole targets made only of the project's own code.
function(vantor_strict_warnings target)
    if(NOT MSVC)
        target_compile_options(${target} PRIVATE ${VANTOR_WARNING_FLAGS})
    endif()
endfunction()

# Targets that also compile JUCE's module sources: the flags go on the named files alone.
function(vantor_strict_warnings_on_sources)
    if(NOT MSVC)
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS}")
    endif()
endfunction()
