# The runnable bundle of this build: the runner and stand-in programs beside data/ with the application
# library and data/assets/.
set(KORV_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundle")
set(KORV_BUNDLE_DATA_DIR "${KORV_BUNDLE_DIR}/data")
set(KORV_BUNDLE_ASSETS_DIR "${KORV_BUNDLE_DATA_DIR}/assets")
file(MAKE_DIRECTORY "${KORV_BUNDLE_ASSETS_DIR}")

# `bundle` builds what the bundle carries and nothing else (no tests, benches or tools); scripts/run builds it.
add_custom_target(bundle)

# Places an executable next to the runner, as part of the bundle.
function(korv_bundle_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KORV_BUNDLE_DIR}")
    add_dependencies(bundle ${target})
endfunction()
