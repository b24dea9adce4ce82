# The plug-in and its identity. Linux builds the VST3; the Windows and macOS deliverables keep
# their settings here so that a build there needs only its SDKs.
if(WIN32)
    set(VANTOR_FORMATS VST3 AAX)
elseif(APPLE)
    set(VANTOR_FORMATS AU)
else()
    set(VANTOR_FORMATS VST3)
endif()

juce_add_plugin(OlvennaOrrix
    PRODUCT_NAME "${VANTOR_PRODUCT_NAME}"
    DESCRIPTION "${VANTOR_PRODUCT_NAME}"
    COMPANY_NAME "${VANTOR_MANUFACTURER}"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE Olvn
    PLUGIN_CODE Orxa
    VERSION ${PROJECT_VERSION}
    BUNDLE_ID ${VANTOR_BUNDLE_ID}
    FORMATS ${VANTOR_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    NEEDS_WEB_BROWSER TRUE
    VST3_CATEGORIES Fx Mastering
    AAX_CATEGORY AAX_ePlugInCategory_Effect
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX Olvenna_OrrixAU
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The host glue and the editor's helpers; the saved state and everything below it come from
# their own libraries.
file(GLOB VANTOR_EDITOR_SOURCES CONFIGURE_DEPENDS plugin/editor/*.cpp plugin/editor/*.h)
set(VANTOR_PLUGIN_SOURCES
    plugin/Parameters.cpp
    plugin/PluginProcessor.cpp
    plugin/PluginEditor.cpp
    ${VANTOR_EDITOR_SOURCES})
target_sources(OlvennaOrrix PRIVATE ${VANTOR_PLUGIN_SOURCES})
vantor_strict_warnings_on_sources(${VANTOR_PLUGIN_SOURCES})

# The page's nine files, compiled in and served from memory. The list's order is the table's order
# that the resource provider relies on; replacing a file's content needs no change here.
juce_add_binary_data(VantorWebUI
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        ${CMAKE_SOURCE_DIR}/WebUI/index.html
        ${CMAKE_SOURCE_DIR}/WebUI/vantor.css
        ${CMAKE_SOURCE_DIR}/WebUI/main.js
        ${CMAKE_SOURCE_DIR}/WebUI/bridge.js
        ${CMAKE_SOURCE_DIR}/WebUI/knob.js
        ${CMAKE_SOURCE_DIR}/WebUI/meters.js
        ${CMAKE_SOURCE_DIR}/WebUI/geometry.js
        ${CMAKE_SOURCE_DIR}/WebUI/dev.js
        ${CMAKE_SOURCE_DIR}/WebUI/img/shell-orrix.png)

target_compile_definitions(OlvennaOrrix
    PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_VST3_CAN_REPLACE_VST2=0)

target_link_libraries(OlvennaOrrix
    PRIVATE
        vantor_state
        vantor_core
        vantor_product
        VantorWebUI
        juce::juce_audio_utils
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

# JUCE's recommended link-time optimisation, with GCC's partitions compiled in parallel rather than
# one after another (plain -flto makes every link of the plug-in and its tests take minutes).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(OlvennaOrrix PUBLIC $<$<CONFIG:Release>:-flto=auto>)
    target_link_options(OlvennaOrrix PUBLIC $<$<CONFIG:Release>:-flto=auto>)
else()
    target_link_libraries(OlvennaOrrix PUBLIC juce::juce_recommended_lto_flags)
endif()


# Programs that drive the processor itself link the plug-in's shared code with its JUCE settings,
# without compiling JUCE's module sources a second time.
function(vantor_link_plugin_shared_code target)
    target_link_libraries(${target} PRIVATE OlvennaOrrix VantorWebUI vantor_state vantor_core vantor_product)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:OlvennaOrrix,INCLUDE_DIRECTORIES> ${CMAKE_SOURCE_DIR}/plugin)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:OlvennaOrrix,COMPILE_DEFINITIONS>)
endfunction()
