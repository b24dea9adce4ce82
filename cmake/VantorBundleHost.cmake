# The built VST3 bundle's path, as a generator expression for commands and definitions.
set(VANTOR_VST3_BUNDLE
    "$<TARGET_GENEX_EVAL:OlvennaOrrix_VST3,$<TARGET_PROPERTY:OlvennaOrrix_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

# A console app that loads the built VST3 bundle through JUCE's own plug-in hosting, as a DAW
# does: hosting on, the parts of JUCE a host of one bundle never uses off, the bundle's path
# compiled in as VANTOR_VST3_BUNDLE, and the bundle built first so that the two stay in step.
function(vantor_bundle_host target)
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        VANTOR_VST3_BUNDLE="${VANTOR_VST3_BUNDLE}")
    target_link_libraries(${target} PRIVATE juce::juce_audio_processors juce::juce_recommended_config_flags)
    add_dependencies(${target} OlvennaOrrix_VST3)
endfunction()
